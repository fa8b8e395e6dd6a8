/*
 * Lets the user set a new password and reports the result. The button and Enter in the field both
 * lead to _updatePassword, which checks the length, turns on the busy state and starts _confirm.
 * That coroutine waits for AuthController, shows the outcome and turns the busy state off,
 * provided the screen still exists. Only one request runs at a time, since m_busy blocks a second
 * start.
 */
#include "ui/shell/reset_password_screen.h"

#include "core/detached.h"
#include "core/session/auth_controller.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvar {

ResetPasswordScreen::ResetPasswordScreen(AuthController &auth, QWidget *parent) : QWidget(parent), m_auth(auth)
{
    setObjectName(QStringLiteral("ResetPasswordScreen"));
    setProperty("tolvarPage", true);
    setAttribute(Qt::WA_StyledBackground);

    QWidget *column = Ui::scrollingColumn(this, 380, QMargins(24, 32, 24, 32));
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addStretch(1);
    layout->addWidget(Ui::symbol(QStringLiteral("lock_reset"), Theme::color(Theme::kAccent), 100, {}, column), 0,
                      Qt::AlignHCenter);
    layout->addSpacing(16);
    QLabel *title = Ui::label(QStringLiteral("SET NEW PASSWORD"), Theme::font(24, QFont::Bold),
                              Theme::color(Theme::kAccent), column);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(36);

    m_password = new TextField(QStringLiteral("New Password"), column);
    m_password->setPassword(true);
    layout->addWidget(m_password);
    layout->addSpacing(28);

    // The button and the progress indicator share one place, so nothing moves when it turns.
    m_action = new QStackedWidget(column);
    // Created without a parent; adding it to the stack below gives it one.
    m_update = Ui::primaryButton(QStringLiteral("UPDATE PASSWORD"));
    m_update->setMinimumHeight(48);
    auto *busyPage = new QWidget;
    auto *busyLayout = new QHBoxLayout(busyPage);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    m_indicator = new BusyIndicator(32, busyPage);
    m_indicator->setAccessibleName(QStringLiteral("Updating password"));
    busyLayout->addWidget(m_indicator, 0, Qt::AlignCenter);
    // The order matters: _setBusy selects page 0 for the button and page 1 for the indicator.
    m_action->addWidget(m_update);
    m_action->addWidget(busyPage);
    m_action->setFixedHeight(48);
    layout->addWidget(m_action);
    layout->addStretch(1);

    connect(m_update, &QPushButton::clicked, this, &ResetPasswordScreen::_updatePassword);
    connect(m_password->edit(), &QLineEdit::returnPressed, this, &ResetPasswordScreen::_updatePassword);
    setFocusProxy(m_password);
}

// Flag and visible page change together here, so they cannot disagree.
void ResetPasswordScreen::_setBusy(bool busy)
{
    m_busy = busy;
    m_action->setCurrentIndex(busy ? 1 : 0);
}

void ResetPasswordScreen::_updatePassword()
{
    if (m_busy)
        return; // Enter in the field while the request runs; the button is not there then
    const QString newPassword = m_password->text();
    // size() counts UTF-16 units, so an emoji may count as two, and spaces count as well. The
    // message spells out its number, so it has to be changed along with the constant.
    if (newPassword.size() < kMinimumPasswordLength) {
        MessageBar::show(this, QStringLiteral("Password must be at least 6 characters"), MessageBar::Tone::normal);
        return;
    }
    // Set before the task starts: should _confirm finish without waiting, its own _setBusy(false)
    // must come last, or the screen would stay busy.
    _setBusy(true);
    detached(_confirm(newPassword), QStringLiteral("Password reset failed: "));
}

// The password is taken by value, because the caller's local copy is gone once this coroutine
// waits.
QCoro::Task<> ResetPasswordScreen::_confirm(QString newPassword)
{
    QPointer<ResetPasswordScreen> self(this);
    std::optional<QString> failure;
    std::exception_ptr unanswered;
    try {
        failure = co_await m_auth.confirmPasswordReset(newPassword);
    } catch (...) {
        unanswered = std::current_exception();
    }
    // Once the screen is gone there is no busy state to reset and no place for a message.
    if (!self)
        co_return;
    // Three outcomes: an exception is worded by failureText, a returned text is shown after
    // "Error: ", and an empty optional means that the password was changed.
    if (unanswered)
        MessageBar::show(self, failureText(unanswered), MessageBar::Tone::error);
    else if (failure)
        MessageBar::show(self, QStringLiteral("Error: ") + *failure, MessageBar::Tone::error);
    else
        MessageBar::show(self, QStringLiteral("Password updated successfully!"), MessageBar::Tone::success);
    // Also after a failure without an answer: the screen must never stay busy.
    self->_setBusy(false);
}

} // namespace tolvar
