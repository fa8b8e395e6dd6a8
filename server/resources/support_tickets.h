#pragma once

#include <QString>

#include <optional>

namespace tolvar {

class Sql;

// A message to the support desk, kept whether or not it could be mailed.
struct SupportTicket
{
    QString id;
    QString userId;
    QString name;
    QString message;
    std::optional<QString> email; // the address the user gave, if any
    qint64 createdAt = 0;
};

namespace supportTickets {

void add(Sql &sql, const SupportTicket &ticket);
// Removes every ticket the user sent (the account is being deleted).
void removeAllOfUser(Sql &sql, const QString &userId);

} // namespace supportTickets
} // namespace tolvar
