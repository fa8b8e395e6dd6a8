#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tolvar {

class AccountScope;
class MessageBar;

// After a delete: "Deleted <name>" at the bottom of the window with "UNDO" for a few seconds;
// the press runs `undo`. A newer bar takes its place (so only the newest delete can be undone),
// and the bar goes the moment the account ends: what it would restore belongs to that account.
// A record's name as one short line for a bar (a name can run to megabytes, with line breaks).
QString barName(const QString &name);

MessageBar *offerUndo(QWidget *anyWidget, AccountScope &account, const QString &name, std::function<void()> undo);

} // namespace tolvar
