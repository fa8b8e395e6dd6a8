#pragma once

#include <QString>
#include <QVariantList>

#include <mutex>
#include <optional>
#include <unordered_map>

namespace tolvar {

class Sql;

// Sessions and their tokens. A session is one sign-in on one device: its refresh tokens form a
// family (each use replaces the token), and revoking the session ends every token of it.
namespace sessions {

constexpr qint64 kAccessLifetimeMs = 15 * 60 * 1000LL;
constexpr qint64 kRefreshLifetimeMs = 30 * 24 * 3600 * 1000LL;

struct TokenPair
{
    QString accessToken;
    QString refreshToken;
};

TokenPair start(Sql &sql, const QString &userId, const std::optional<QString> &deviceId);

// The user of a live access token, or none.
std::optional<QString> userOfAccessToken(Sql &sql, const QString &accessToken);
// The same check as a query of one column (user_id) and at most one row, for a read that checks
// the token in its own statement; its `?` take liveAccessTokenValues() in order.
QString liveAccessTokenQuery();
QVariantList liveAccessTokenValues(const QString &tokenHash);

// Which user each access token seen lately belongs to, by the token's hash: a hint of whose
// records a read is about, never a sign that the token is live (that is checked in the read's
// own statement). A token never changes hands, so an entry is never wrong, at most dead.
// Bounded: emptied when full.
class TokenUsers
{
public:
    std::optional<QString> find(const QString &tokenHash) const;
    void remember(const QString &tokenHash, const QString &userId);

private:
    static constexpr size_t kMaxTokens = 10000;
    mutable std::mutex m_mutex;
    std::unordered_map<QString, QString> m_users;
};

enum class RotateOutcome { Rotated, Unknown, Expired, Revoked, Reused };
struct Rotation
{
    RotateOutcome outcome;
    TokenPair tokens; // set when Rotated
};

// Exchanges a refresh token for a new pair. A token that was already used means it leaked (or
// was copied): the whole session ends.
Rotation rotate(Sql &sql, const QString &refreshToken);

// Ends the session of a refresh token, whatever state the token is in.
void endByRefreshToken(Sql &sql, const QString &refreshToken);
void endAllOfUser(Sql &sql, const QString &userId);
// Removes every session of the user with all its tokens (the account is being deleted).
void removeAllOfUser(Sql &sql, const QString &userId);

// Removes tokens that can no longer be used.
void prune(Sql &sql);

} // namespace sessions
} // namespace tolvar
