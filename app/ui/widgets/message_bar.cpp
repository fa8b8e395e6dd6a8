/*
 * Shows a short-lived message along the bottom of a window, one visible bar at a time. Both show()
 * overloads go through open(), which dismisses the visible bar, creates the new one as a child of
 * the window, places it and announces it to screen readers. The timer, a press of the action and
 * the next message all end in dismiss(), which hides the bar and leaves its deletion to the event
 * loop.
 */
#include "ui/widgets/message_bar.h"

#include "ui/widgets/theme.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace tolvar {

namespace {

QRgb background(MessageBar::Tone tone)
{
    switch (tone) {
    case MessageBar::Tone::error: return Theme::kRed;
    case MessageBar::Tone::success: return Theme::kGreen;
    case MessageBar::Tone::info: return Theme::kBlue;
    case MessageBar::Tone::accent: return Theme::kAccent;
    case MessageBar::Tone::normal: break;
    }
    return Theme::kSnack;
}

} // namespace

MessageBar *MessageBar::show(QWidget *anyWidget, const QString &text, Tone tone)
{
    return open(anyWidget, text, tone, kDurationMs);
}

MessageBar *MessageBar::show(QWidget *anyWidget, const QString &text, Tone tone, Action action)
{
    // The bar is already placed without a button here, so setAction() places it again: the button
    // narrows the text, which may then wrap onto more lines.
    MessageBar *bar = open(anyWidget, text, tone, kActionDurationMs);
    if (bar)
        bar->setAction(std::move(action));
    return bar;
}

MessageBar *MessageBar::open(QWidget *anyWidget, const QString &text, Tone tone, int durationMs)
{
    if (!anyWidget)
        return nullptr;
    QWidget *window = anyWidget->window();
    if (MessageBar *old = current(window))
        old->dismiss();
    auto *bar = new MessageBar(window, text, tone, durationMs);
    bar->place();
    // Qualified because the static show() overloads of this class hide QWidget::show().
    bar->QWidget::show();
    bar->raise();
    QAccessibleEvent event(bar, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    return bar;
}

MessageBar *MessageBar::current(QWidget *anyWidget)
{
    if (!anyWidget)
        return nullptr;
    // The bars are children of the window; one that timed out is hidden and on its way out.
    const auto bars = anyWidget->window()->findChildren<MessageBar *>(Qt::FindDirectChildrenOnly);
    // Searched from the back because raise() moves a widget to the end of its parent's children.
    for (auto it = bars.crbegin(); it != bars.crend(); ++it)
        if ((*it)->isVisible())
            return *it;
    return nullptr;
}

MessageBar::MessageBar(QWidget *window, const QString &text, Tone tone, int durationMs)
    : QFrame(window), m_label(new QLabel(text, this)), m_tone(tone), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("MessageBar"));
    setAccessibleName(text);
    setAttribute(Qt::WA_StyledBackground);
    const bool darkText = tone == Tone::accent;
    // QLabel is itself a QFrame, so the selector names the bar's object name to keep its
    // background and rounded corners off the label.
    setStyleSheet(QStringLiteral("QFrame#MessageBar { background: %1; border-radius: 6px; }"
                                 "QLabel { color: %2; background: transparent; }")
                      .arg(Theme::css(background(tone)), darkText ? QStringLiteral("black") : QStringLiteral("white")));
    m_label->setFont(Theme::font(14));
    m_label->setWordWrap(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(m_label);

    window->installEventFilter(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &MessageBar::dismiss);
    m_timer->start(durationMs);
}

void MessageBar::dismiss()
{
    m_timer->stop();
    // Its Ctrl+Z must not compete with the next bar's while this one waits to be deleted.
    for (QShortcut *key : findChildren<QShortcut *>())
        key->setEnabled(false);
    // Hidden at once, so current() skips it; deleted later, because the call may come from a
    // signal of the bar's own button, shortcut or timer.
    hide();
    deleteLater();
}

void MessageBar::setAction(Action action)
{
    const bool darkText = m_tone == Tone::accent;
    m_action = new QPushButton(action.text, this);
    m_action->setObjectName(QStringLiteral("MessageBarAction"));
    m_action->setAccessibleName(action.text);
    m_action->setFont(Theme::font(14, QFont::Bold));
    m_action->setCursor(Qt::PointingHandCursor);
    m_action->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }"
                                           "QPushButton:focus { border: 1px solid %1; border-radius: 4px; }")
                                .arg(darkText ? QStringLiteral("black") : Theme::css(Theme::kAccent)));
    layout()->addWidget(m_action);
    auto *undoKey = new QShortcut(QKeySequence::Undo, this);
    undoKey->setContext(Qt::WindowShortcut);
    auto press = [this, run = std::move(action.run)]() {
        // The button and the shortcut share this handler, so a second trigger after the bar has
        // closed must not run the action again.
        if (!isVisible())
            return;
        // Closed first: what the action shows next takes the bar's place.
        dismiss();
        if (run)
            run();
    };
    connect(m_action, &QPushButton::clicked, this, press);
    connect(undoKey, &QShortcut::activated, this, press);
    place();
}

QString MessageBar::text() const { return m_label->text(); }

// In a window 1000 wide and 700 high, a bar 50 high gets min(968, 640) = 640 of width, x = 180 and
// y = 700 - 50 - 16 = 634; a bottom inset of 100 lifts it to 534. An unset inset property reads as
// 0.
void MessageBar::place()
{
    QWidget *window = parentWidget();
    const int margin = 16;
    const int width = qMin(window->width() - 2 * margin, 640);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    const int inset = window->property(kBottomInsetProperty).toInt();
    setGeometry((window->width() - width) / 2, window->height() - height - margin - inset, width, height);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        // A new child would cover the bar. ChildAdded arrives while that child may still be under
        // construction and before it raises itself, so the bar goes back on top from the event
        // loop; with the bar as context, the call is dropped if the bar is deleted first.
        if (event->type() == QEvent::Resize)
            place();
        else if (event->type() == QEvent::ChildAdded)
            QTimer::singleShot(0, this, [this]() {
                place();
                raise();
            });
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace tolvar
