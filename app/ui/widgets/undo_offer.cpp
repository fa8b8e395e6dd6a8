/*
 * Cuts a deleted record's name to one short line, shows it in a bar with an undo action and ties
 * that bar to the account, which dismisses it.
 */
#include "ui/widgets/undo_offer.h"

#include "core/session/account_scope.h"
#include "ui/widgets/message_bar.h"

namespace tolvar {

QString barName(const QString &name)
{
    constexpr qsizetype kMost = 60;
    // Cutting to 240 characters first keeps simplified() cheap on a huge name.
    QString line = name.left(4 * kMost).simplified();
    if (line.size() > kMost) {
        // Never half a character: a surrogate pair stays whole or goes.
        const qsizetype keep = line.at(kMost - 2).isHighSurrogate() ? kMost - 2 : kMost - 1;
        // A longer name ends at 60 characters, 59 plus the ellipsis, or at 59 when the 59th is a
        // high surrogate.
        line = line.left(keep) + QChar(0x2026);
    }
    return line;
}

MessageBar *offerUndo(QWidget *anyWidget, AccountScope &account, const QString &name, std::function<void()> undo)
{
    MessageBar *bar = MessageBar::show(anyWidget, QStringLiteral("Deleted ") + barName(name), MessageBar::Tone::normal,
                                       MessageBar::Action{QStringLiteral("UNDO"), std::move(undo)});
    // show can give no bar; then nothing is bound and the caller gets null.
    if (bar)
        account.bind(bar, [bar]() { bar->dismiss(); });
    return bar;
}

} // namespace tolvar
