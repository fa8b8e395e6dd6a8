/*
 * Inserts support tickets and deletes a user's tickets, one statement each on the caller's Sql; it
 * opens no transaction itself.
 */
#include "resources/support_tickets.h"

#include "storage/database.h"

namespace tolvar::supportTickets {

void add(Sql &sql, const SupportTicket &ticket)
{
    sql.query(QStringLiteral("INSERT INTO support_tickets (id, user_id, name, message, email, created_at)"
                             " VALUES (?, ?, ?, ?, ?, ?)"))
        .bind(ticket.id)
        .bind(ticket.userId)
        .bind(ticket.name)
        .bind(ticket.message)
        .bind(ticket.email)
        .bind(ticket.createdAt)
        .exec();
}

void removeAllOfUser(Sql &sql, const QString &userId)
{
    // A user without tickets matches no row, which is not treated as an error.
    sql.query(QStringLiteral("DELETE FROM support_tickets WHERE user_id = ?")).bind(userId).exec();
}

} // namespace tolvar::supportTickets
