// The account operations under /api/auth: registration, sign-in, token refresh, sign-out, the
// signed-in user, e-mail verification and password reset; and deleting the account.
#include "accounts/crypto.h"
#include "accounts/email_tokens.h"
#include "accounts/rate_limiter.h"
#include "accounts/sessions.h"
#include "accounts/users.h"
#include "config/server_config.h"
#include "core/clock.h"
#include "core/services.h"
#include "http/api_error.h"
#include "http/router.h"
#include "http/validation.h"
#include "mail/mailer.h"
#include "storage/database.h"

namespace tolvar {

namespace {

// Turns account requests into calls on the user, session and e-mail token stores, all through the
// shared Services object. Handlers that take JSON check its fields first, and those that guard
// against repeated attempts ask the rate limiter before they hash a password or create a mail
// token. Hashing is done outside the database callbacks, and mail goes out only after the write
// that created its token has returned. Refusals leave a handler as a thrown ApiError, except on
// the verification page, which answers in HTML. The routes that hash or verify passwords are
// registered as Cost::Heavy.
constexpr qint64 kResetLifetimeMs = kHourMs;
// The mail texts below spell these lifetimes out as "7 days" and "one hour", so a change here
// needs the same change there.
constexpr qint64 kVerifyLifetimeMs = 7 * kDayMs;
constexpr qint64 kLoginWindowMs = 15 * kMinuteMs;
// The purpose is given both when a token is created and when it is consumed, so the two sides must
// use the same constant.
const QString kVerifyPurpose = QStringLiteral("verify");
const QString kResetPurpose = QStringLiteral("reset");

// Used where an address is about to be stored or mailed. Signing in skips this check, and there a
// malformed address simply ends in the wrong-password answer.
QString validEmail(const FieldReader &fields)
{
    const QString email = fields.requiredText("email");
    if (!isPlausibleEmail(email))
        throw ApiError::badRequest(QStringLiteral("email must be a valid e-mail address"));
    return email;
}

// The key names the JSON field and also appears in the error text, so registration complains about
// "password" and the reset about "newPassword". Both limits are inclusive and use
// passwordLength(), the same measure that sign-in applies.
QString validNewPassword(const FieldReader &fields, const char *key)
{
    const QString password = fields.requiredText(key);
    const int length = passwordLength(password);
    if (length < kMinPasswordLength)
        throw ApiError::badRequest(QStringLiteral("%1 must have at least %2 characters").arg(QLatin1String(key)).arg(kMinPasswordLength));
    if (length > kMaxPasswordLength)
        throw ApiError::badRequest(QStringLiteral("%1 must have at most %2 characters").arg(QLatin1String(key)).arg(kMaxPasswordLength));
    return password;
}

// A null user leaves the "user" key out entirely instead of sending a null. The refresh route
// relies on this, since it has tokens but loads no user.
Json sessionReply(const sessions::TokenPair &tokens, const User *user)
{
    Json reply = Json::object();
    reply["accessToken"] = jstr(tokens.accessToken);
    reply["refreshToken"] = jstr(tokens.refreshToken);
    if (user)
        reply["user"] = user->record();
    return reply;
}

ApiError tooMany(const QString &what) { return ApiError(429, what); }

// Every password check of an account counts against the same limits as signing in.
std::vector<RateLimiter::Bucket> loginBuckets(const Services &s, const QString &email, const Request &request)
{
    // The prefixes keep the two counters apart in the one limiter. An address gets five times the
    // allowance of a single account, because several people may share it: with a loginLimit of 10,
    // one e-mail has 10 attempts per 15 minutes and one client address 50.
    return {
        {QStringLiteral("login-email:") + emailKey(email), s.config.loginLimit, kLoginWindowMs},
        {QStringLiteral("login-ip:") + request.clientAddress, s.config.loginLimit * 5, kLoginWindowMs},
    };
}

void sendVerification(Services &services, const QString &email, const QString &token)
{
    // The path must match the verify-email route registered below, which reads the token from this
    // query parameter.
    const QString link = services.publicUrl + QStringLiteral("/api/auth/verify-email?token=") + token;
    services.mailer.send(MailMessage{
        email,
        QStringLiteral("Confirm your e-mail address for Tolvar Hours"),
        QStringLiteral("Hello,\n\nplease confirm the e-mail address of your Tolvar Hours account by opening this link:\n\n"
                       "%1\n\nThe link is valid for 7 days. If you did not create an account, you can ignore this e-mail.\n")
            .arg(link),
        {}});
}

void sendReset(Services &services, const QString &email, const QString &token)
{
    const QString base = services.config.resetLinkBase;
    // The configured base may already carry a query. One ending in "?lang=en" is continued with
    // "&token=...", one without a question mark gets "?token=...".
    const QString link = base + (base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'))
        + QStringLiteral("token=") + token;
    services.mailer.send(MailMessage{
        email,
        QStringLiteral("Reset your Tolvar Hours password"),
        QStringLiteral("Hello,\n\nsomeone (hopefully you) asked to reset the password of your Tolvar Hours account. "
                       "Open this link on the computer where Tolvar Hours is installed to choose a new password:\n\n"
                       "%1\n\nThe link is valid for one hour and works once. If you did not ask for it, you can "
                       "ignore this e-mail; your password stays as it is.\n")
            .arg(link),
        {}});
}

} // namespace

// Returns the id of the signed-in user or throws a 401; there is no empty result to check for. The
// message differs between no header, a header of another scheme, and a token that leads to no
// user.
QString authenticateBearer(Database &database, const Request &request)
{
    const QByteArray header = request.header("Authorization").trimmed();
    if (header.isEmpty())
        throw ApiError(401, QStringLiteral("Sign-in required"));
    // "Bearer " is 7 characters, so 8 is the shortest header with any token in it. The scheme is
    // compared without regard to case, so "bearer x" passes this test.
    if (header.size() < 8 || header.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        throw ApiError(401, QStringLiteral("Sign-in required (a bearer token)"));
    const std::optional<QString> token = bearerTokenOf(request);
    std::optional<QString> user;
    // When no token could be extracted, user stays empty and the request ends in the same 401 as
    // an unknown token.
    if (token)
        user = database.read([&](Sql &sql) { return sessions::userOfAccessToken(sql, *token); });
    if (!user)
        throw ApiError(401, QStringLiteral("The session has expired. Please sign in again."));
    return *user;
}

// The handlers keep references to the services and run long after this function has returned, so s
// must outlive the router.
void addAccountRoutes(Router &router, Services &s)
{
    router.setAuthenticator([&db = s.database](const Request &request) { return authenticateBearer(db, request); });

    router.add("POST", QStringLiteral("/api/auth/register"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const FieldReader fields(body);
        const QString email = validEmail(fields);
        const QString password = validNewPassword(fields, "password");
        // Counted after the field checks, so a mistyped address or a short password does not use
        // up the allowance, but before the costly hashing.
        if (!s.limiter.hit({{QStringLiteral("register-ip:") + c.request.clientAddress, s.config.registerLimit, kHourMs}}))
            throw tooMany(QStringLiteral("Too many new accounts from this address. Please try again later."));
        const ApiError taken(409, QStringLiteral("An account with this e-mail address already exists"));
        // An early look that spares the hashing for an address already in use. It decides nothing
        // for good, as another request may register the address before the write below, which
        // therefore looks again.
        if (s.database.read([&](Sql &sql) { return users::byEmail(sql, email).has_value(); }))
            throw taken;

        const QString hash = hashPassword(password);
        User user{newUuid(), email, hash, std::nullopt, nowMs()};
        QString verifyToken;
        sessions::TokenPair tokens;
        try {
            // The user, the first session and the verification token are stored in one write call.
            // The tokens are handed out through the captured variables, which are used only if the
            // write did not throw.
            s.database.write([&](Sql &sql) {
                if (users::byEmail(sql, email))
                    throw taken;
                users::add(sql, user);
                tokens = sessions::start(sql, user.id, std::nullopt);
                verifyToken = emailTokens::create(sql, user.id, kVerifyPurpose, kVerifyLifetimeMs);
            });
        } catch (const DbError &error) {
            if (error.isUniqueViolation())
                throw taken; // registered by a simultaneous request
            throw;
        }
        sendVerification(s, email, verifyToken);
        return Response::json(sessionReply(tokens, &user), 201);
    }, Cost::Heavy);

    router.add("POST", QStringLiteral("/api/auth/login"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const FieldReader fields(body);
        const QString email = fields.requiredText("email");
        const QString password = fields.requiredText("password");
        std::optional<QString> deviceId;
        // The device id is optional, and a value that is not a string is ignored instead of
        // refused. Longer ids are cut, so one of 250 characters is stored as its first 200.
        if (const Json *device = fields.find("deviceId"); device && device->is_string())
            deviceId = fields.requiredText("deviceId").left(200);

        const std::vector<RateLimiter::Bucket> buckets = loginBuckets(s, email, c.request);
        // The attempt is counted before the password is checked and uncounted when it was
        // right: only failures use up the limit, and simultaneous attempts cannot exceed it.
        const qint64 attemptAt = nowMs();
        if (!s.limiter.take(buckets, attemptAt))
            throw tooMany(QStringLiteral("Too many sign-in attempts. Please wait a few minutes and try again."));

        const std::optional<User> user = s.database.read([&](Sql &sql) { return users::byEmail(sql, email); });
        bool ok = false;
        // An unknown address or an overlong password goes through a dummy verification instead of
        // the real one, so these cases also do hashing work and end in the same 401 as a wrong
        // password.
        if (user && passwordLength(password) <= kMaxPasswordLength)
            ok = verifyPassword(user->passwordHash, password);
        else
            verifyAgainstDummy(password.left(kMaxPasswordLength));
        // Past this point user is known to hold a value, because ok can become true only in the
        // branch that tested it. The dereferences below depend on that.
        if (!ok)
            throw ApiError(401, QStringLiteral("Wrong e-mail or password"));
        // Needs the same buckets and the same time that take() was given, which is why both are
        // kept in variables.
        s.limiter.giveBack(buckets, attemptAt);
        // Signing in is a moment when the plain password is at hand, so a hash that
        // passwordNeedsRehash() reports is renewed here. It is computed before the write so the
        // database is not kept waiting for it.
        const std::optional<QString> rehash =
            passwordNeedsRehash(user->passwordHash) ? std::optional<QString>(hashPassword(password)) : std::nullopt;
        const sessions::TokenPair tokens = s.database.write([&](Sql &sql) {
            if (rehash)
                users::setPasswordHash(sql, user->id, *rehash);
            return sessions::start(sql, user->id, deviceId);
        });
        return Response::json(sessionReply(tokens, &*user));
    }, Cost::Heavy);

    router.add("POST", QStringLiteral("/api/auth/refresh"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const QString token = FieldReader(body).requiredText("refreshToken");
        const sessions::Rotation rotation = s.database.write([&](Sql &sql) { return sessions::rotate(sql, token); });
        // The tokens are used only for the Rotated outcome. Every other outcome gets the same
        // answer, and it is thrown after the write has returned, not from inside it.
        if (rotation.outcome != sessions::RotateOutcome::Rotated)
            throw ApiError(401, QStringLiteral("The session has ended. Please sign in again."));
        return Response::json(sessionReply(rotation.tokens, nullptr));
    });

    router.add("POST", QStringLiteral("/api/auth/logout"), Access::Public, [&s](Context &c) {
        // Signing out needs no valid access token. An empty body, or one without a text
        // refreshToken, ends no session and still gets the normal reply, while a body that is
        // present must be a JSON object.
        if (!c.request.body.isEmpty()) {
            const Json body = jsonObjectBody(c.request);
            const FieldReader fields(body);
            if (const Json *token = fields.find("refreshToken"); token && token->is_string()) {
                const QString refreshToken = qstr(*token);
                s.database.write([&](Sql &sql) { sessions::endByRefreshToken(sql, refreshToken); });
            }
        }
        return Response::json(Json::object());
    });

    router.add("GET", QStringLiteral("/api/auth/me"), Access::SignedIn, [&s](Context &c) {
        const std::optional<User> user = s.database.read([&](Sql &sql) { return users::byId(sql, c.userId); });
        // The access token was accepted, but the account may have been removed since, so a missing
        // user is treated as an ended session.
        if (!user)
            throw ApiError(401, QStringLiteral("The session has expired. Please sign in again."));
        return Response::json(user->record());
    }, Cost::Read);

    router.add("POST", QStringLiteral("/api/auth/resend-verification"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const QString email = validEmail(FieldReader(body));
        // Counted whether or not the account exists, so the answer tells nothing about it.
        if (!s.limiter.hit({{QStringLiteral("verify-mail-email:") + emailKey(email), s.config.mailLimit, kHourMs},
                            {QStringLiteral("verify-mail-ip:") + c.request.clientAddress, s.config.mailLimit * 5, kHourMs}}))
            throw tooMany(QStringLiteral("Too many e-mails requested. Please try again later."));
        // Unknown and already verified addresses both yield no token. No mail is sent then, and
        // the reply is the same empty object as otherwise.
        const std::optional<QString> token = s.database.write([&](Sql &sql) -> std::optional<QString> {
            const std::optional<User> user = users::byEmail(sql, email);
            if (!user || user->verifiedAt)
                return std::nullopt;
            return emailTokens::create(sql, user->id, kVerifyPurpose, kVerifyLifetimeMs);
        });
        if (token)
            sendVerification(s, email, *token);
        return Response::json(Json::object());
    });

    router.add("GET", QStringLiteral("/api/auth/verify-email"), Access::Public, [&s](Context &c) {
        const QString token = c.request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        // The cheap tests come first, so an empty token or one of 257 characters never reaches the
        // database. Consuming the token and marking the user verified happen in the same write.
        const bool confirmed = !token.isEmpty() && token.size() <= 256 && s.database.write([&](Sql &sql) {
            const std::optional<QString> userId = emailTokens::consume(sql, token, kVerifyPurpose);
            if (!userId)
                return false;
            users::markVerified(sql, *userId);
            return true;
        });
        // This route is opened from a mail link in a browser, so a failure is shown as a readable
        // page and not thrown as an ApiError.
        if (!confirmed)
            return Response::html(400, QStringLiteral("Link not valid"),
                                  QStringLiteral("This confirmation link is not valid any more: it was already used or "
                                                 "has expired. You can ask Tolvar Hours for a new one."));
        return Response::html(200, QStringLiteral("E-mail address confirmed"),
                              QStringLiteral("Thank you. Your e-mail address is confirmed; you can return to Tolvar Hours."));
    });

    router.add("POST", QStringLiteral("/api/auth/request-password-reset"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const FieldReader fields(body);
        const QString email = validEmail(fields);
        fields.optionalText("product");
        // redirectBase is read for its type only: the link always starts with the configured base,
        // so a request cannot send someone's reset token to a site of its choosing.
        fields.optionalText("redirectBase");
        if (!s.limiter.hit({{QStringLiteral("reset-mail-email:") + emailKey(email), s.config.mailLimit, kHourMs},
                            {QStringLiteral("reset-mail-ip:") + c.request.clientAddress, s.config.mailLimit * 5, kHourMs}}))
            throw tooMany(QStringLiteral("Too many e-mails requested. Please try again later."));
        // Unlike the verification mail, a reset does not depend on verifiedAt: an account that
        // never confirmed its address can still get a link.
        const std::optional<QString> token = s.database.write([&](Sql &sql) -> std::optional<QString> {
            const std::optional<User> user = users::byEmail(sql, email);
            if (!user)
                return std::nullopt;
            return emailTokens::create(sql, user->id, kResetPurpose, kResetLifetimeMs);
        });
        if (token)
            sendReset(s, email, *token);
        return Response::json(Json::object());
    });

    router.add("POST", QStringLiteral("/api/auth/confirm-password-reset"), Access::Public, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const FieldReader fields(body);
        const QString token = fields.requiredText("token");
        const QString password = validNewPassword(fields, "newPassword");
        const ApiError invalid = ApiError::badRequest(
            QStringLiteral("This password reset link is not valid any more. Please request a new one."));
        // Only looks at the token without using it up, so a dead link is turned away before the
        // costly hashing.
        const bool live = token.size() <= 256
            && s.database.read([&](Sql &sql) { return emailTokens::isLive(sql, token, kResetPurpose); });
        if (!live)
            throw invalid;
        const QString passwordHash = hashPassword(password);
        const bool changed = s.database.write([&](Sql &sql) {
            // Consuming is what decides. Two requests with the same link can both pass the check
            // above, and the one that finds the token gone changes nothing and gets the same
            // error.
            const std::optional<QString> userId = emailTokens::consume(sql, token, kResetPurpose);
            if (!userId)
                return false;
            users::setPasswordHash(sql, *userId, passwordHash);
            // Other reset links of this user die with this one, and so does every session.
            emailTokens::endAllOfUser(sql, *userId, kResetPurpose);
            sessions::endAllOfUser(sql, *userId);
            return true;
        });
        if (!changed)
            throw invalid;
        return Response::json(Json::object());
    }, Cost::Heavy);

    // Deleting the account needs its password, not just a session: a device left signed in
    // must not be enough to erase someone's books.
    router.add("DELETE", QStringLiteral("/api/account"), Access::SignedIn, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const QString password = FieldReader(body).requiredText("password");
        const std::optional<User> user = s.database.read([&](Sql &sql) { return users::byId(sql, c.userId); });
        if (!user)
            throw ApiError(401, QStringLiteral("The session has expired. Please sign in again."));

        // The buckets need the account's e-mail, so the user is loaded first. Failures here and at
        // sign-in add up: with a limit of 10, six wrong sign-ins leave four tries for deleting.
        const std::vector<RateLimiter::Bucket> buckets = loginBuckets(s, user->email, c.request);
        const qint64 attemptAt = nowMs();
        if (!s.limiter.take(buckets, attemptAt))
            throw tooMany(QStringLiteral("Too many sign-in attempts. Please wait a few minutes and try again."));
        // An overlong password is refused without any hashing. No dummy verification is needed,
        // since the caller is signed in and the account is known to exist.
        const bool ok = passwordLength(password) <= kMaxPasswordLength && verifyPassword(user->passwordHash, password);
        if (!ok)
            throw ApiError(401, QStringLiteral("Wrong password"));
        s.limiter.giveBack(buckets, attemptAt);

        s.database.write([&](Sql &sql) { users::removeAccount(sql, user->id); });
        return Response::noContent();
    }, Cost::Heavy);
}

} // namespace tolvar
