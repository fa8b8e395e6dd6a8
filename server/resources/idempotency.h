#pragma once

#include "core/clock.h"
#include "http/response.h"

#include <QString>

#include <functional>
#include <optional>

namespace tolvar {

class Database;
class Sql;
struct Context;

// Creates that a client may send again: a save whose reply was lost (the connection broke, the
// instance behind the proxy died) may already be stored. With an Idempotency-Key header the
// first reply is kept for a day with the user's key; the same request sent again gets that
// reply back (and "Idempotency-Replayed: true") instead of a second record.
namespace idempotency {

constexpr qint64 kKeptMs = kDayMs;
constexpr int kMaxKeyLength = 255;

// The request's key, none without the header; a key that is empty, longer than 255 characters
// or not visible ASCII is a 400.
std::optional<QByteArray> keyOf(const Request &request);

// Runs `create` in one write transaction. With a key, the reply is kept in that same
// transaction, so a stored record and its kept reply commit together or not at all; a key seen
// before answers with the kept reply (409 when it came with another request) and runs nothing.
// `replayed` tells the caller to skip what it does after a first create (a mail).
Response write(Database &database, const Context &context, const std::function<Response(Sql &)> &create,
               bool *replayed = nullptr);

void prune(Sql &sql);
void removeAllOfUser(Sql &sql, const QString &userId);

} // namespace idempotency
} // namespace tolvar
