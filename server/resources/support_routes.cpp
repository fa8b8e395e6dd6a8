// Support tickets: stored, and mailed to the support desk when one is configured.
#include "accounts/crypto.h"
#include "accounts/users.h"
#include "config/server_config.h"
#include "core/clock.h"
#include "core/services.h"
#include "http/api_error.h"
#include "http/router.h"
#include "http/validation.h"
#include "mail/mailer.h"
#include "resources/idempotency.h"
#include "resources/support_tickets.h"
#include "storage/database.h"

namespace tolvar {

void addSupportRoutes(Router &router, Services &s)
{
    router.add("POST", QStringLiteral("/api/support-tickets"), Access::SignedIn, [&s](Context &c) {
        const Json body = jsonObjectBody(c.request);
        const FieldReader fields(body);
        // The app may send no name (or null); it is kept as an empty one.
        const QString name = fields.optionalText("name").value_or(QStringLiteral(""));
        const QString message = fields.optionalText("message").value_or(QString());
        if (message.trimmed().isEmpty())
            throw ApiError::badRequest(QStringLiteral("message is required"));
        const std::optional<QString> email = fields.optionalText("email");

        const QString id = newUuid();
        const qint64 now = nowMs();
        Json ticket = Json::object();
        ticket["id"] = jstr(id);
        ticket["name"] = jstr(name);
        ticket["message"] = jstr(message);
        ticket["email"] = email ? jstr(*email) : Json(nullptr);
        ticket["created_at"] = jstr(isoUtc(now));
        QString accountEmail;
        bool replayed = false;
        Response response = idempotency::write(s.database, c, [&](Sql &sql) {
            supportTickets::add(sql, SupportTicket{id, c.userId, name, message, email, now});
            accountEmail = users::emailOf(sql, c.userId);
            return Response::json(ticket, 201);
        }, &replayed);

        // A ticket sent again with its key was mailed the first time.
        if (!replayed && !s.config.supportEmail.isEmpty()) {
            // Only a well-formed address becomes Reply-To; the texts go into the body, never a header.
            const QString replyTo = email && isPlausibleEmail(*email) ? *email : accountEmail;
            s.mailer.send(MailMessage{
                s.config.supportEmail,
                QStringLiteral("Support request from Tolvar Hours"),
                QStringLiteral("Ticket: %1\nName: %2\nE-mail given: %3\nAccount: %4 (%5)\nSent: %6\n\n%7\n")
                    .arg(id, name, email.value_or(QStringLiteral("(none)")), accountEmail, c.userId, isoUtc(now), message),
                isPlausibleEmail(replyTo) ? replyTo : QString()});
        }
        return response;
    });
}

} // namespace tolvar
