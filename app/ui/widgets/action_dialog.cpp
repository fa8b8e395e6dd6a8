/*
 * Runs a form dialog from opening to closing: keyboard order, back action, unsaved-changes check
 * and one asynchronous action. Opening sets the tab order, installs the back action, then
 * snapshots the watched values; later back actions compare the current values with that snapshot
 * to choose between closing and asking. A press of the action button passes through press() to
 * act(), and work handed to run() or perform() holds the button busy until it ends. A derived
 * dialog must call setAction() before it runs work, because the busy state lives in the slot made
 * there.
 */
#include "ui/widgets/action_dialog.h"

#include "core/backend/api_exception.h"
#include "core/detached.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>

namespace tolvar {

namespace {

// "Discard changes?": only a title and two buttons, so the card is as small as they are.
class DiscardQuestion : public DialogCard
{
public:
    DiscardQuestion() : DialogCard(QStringLiteral("Discard changes?"))
    {
        setObjectName(QStringLiteral("discardQuestion"));
        scrollArea()->hide();
        auto *footer = new QWidget(this);
        auto *layout = new QHBoxLayout(footer);
        layout->setSpacing(12);
        layout->addStretch(1);
        keep = Ui::textButton(QStringLiteral("KEEP EDITING"), footer);
        keep->setFont(Theme::font(14, QFont::Bold));
        discard = Ui::primaryButton(QStringLiteral("DISCARD"), footer);
        layout->addWidget(keep);
        layout->addWidget(discard);
        setFooter(footer);
    }

    // The layout's own hint, but at least 320 wide: content of 250 gives 320, content of 360 stays
    // 360. The minimum is the same size, so a layout that respects it does not squeeze the two
    // buttons.
    QSize sizeHint() const override
    {
        const QSize content = layout()->sizeHint();
        return {qMax(content.width(), 320), content.height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

    QPushButton *keep;
    QPushButton *discard;
};

// Tests the tab bit alone, so StrongFocus counts as a stop while ClickFocus does not.
bool takesTab(const QWidget *widget) { return (widget->focusPolicy() & Qt::TabFocus) != 0; }

// Declared ahead because the layout and widget overloads call each other.
void collectTabStops(QWidget *widget, QList<QWidget *> &out, QSet<QWidget *> &seen);

void collectTabStops(QLayout *layout, QList<QWidget *> &out, QSet<QWidget *> &seen)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget())
            collectTabStops(widget, out, seen);
        else if (QLayout *inner = item->layout())
            collectTabStops(inner, out, seen);
    }
}

// The controls inside `widget` in reading order: the order of its layout, then children that
// are placed by hand. A control that takes the keyboard is one stop, whatever it holds.
void collectTabStops(QWidget *widget, QList<QWidget *> &out, QSet<QWidget *> &seen)
{
    // A widget is reached through its layout and again as a child; `seen` keeps the first,
    // layout-ordered visit. A child that is a window of its own is left out, as tab order works
    // within one window.
    if (seen.contains(widget) || widget->isWindow())
        return;
    seen.insert(widget);
    if (takesTab(widget)) {
        out << widget;
        return;
    }
    if (widget->layout())
        collectTabStops(widget->layout(), out, seen);
    // Laid-out children are already in `seen`, so this pass adds just those placed by hand.
    for (QObject *child : widget->children())
        if (auto *childWidget = qobject_cast<QWidget *>(child))
            collectTabStops(childWidget, out, seen);
}

} // namespace

ActionDialog::ActionDialog(const QString &title, const Look &look, QWidget *parent) : DialogCard(title, look, parent)
{
    // The body scrolls to the control that has the keyboard; the scroll area itself is no stop.
    scrollArea()->setFocusPolicy(Qt::NoFocus);
}

ModalOverlay *ActionDialog::open(QWidget *context, ActionDialog *dialog, ModalOverlay::Options options)
{
    // The order of steps matters: values set before this call belong to the snapshot and do not
    // count as changes, and the first field is looked up once the dialog sits in its overlay.
    dialog->orderTabs();
    ModalOverlay *overlay = ModalOverlay::open(context, dialog, options);
    // The overlay keeps this callback, so it holds the dialog weakly and does nothing once the
    // dialog is gone.
    QPointer<ActionDialog> guard(dialog);
    overlay->setBackAction([guard]() {
        if (guard)
            guard->requestClose();
    });
    dialog->takeSnapshot();
    if (QWidget *first = dialog->firstField())
        first->setFocus(Qt::TabFocusReason);
    return overlay;
}

bool ActionDialog::isBusy() const { return m_slot && m_slot->isBusy(); }

// A dialog whose overlay is already closing counts as closed, so a second back action or a late
// result does not treat it as usable.
bool ActionDialog::isOpen() const
{
    const ModalOverlay *overlay = ModalOverlay::enclosing(const_cast<ActionDialog *>(this));
    return overlay && !overlay->isClosing();
}

void ActionDialog::ensureFooter()
{
    if (m_footerLayout)
        return;
    auto *footer = new QWidget(this);
    m_footerLayout = new QHBoxLayout(footer);
    m_footerLayout->setSpacing(12);
    m_footerLayout->addStretch(1);
    setFooter(footer);
}

QPushButton *ActionDialog::setAction(const QString &text, const QString &busyName, bool inFooter)
{
    m_action = Ui::primaryButton(text);
    m_slot = new BusyButton(m_action, busyName, this);
    if (inFooter) {
        ensureFooter();
        m_footerLayout->addWidget(m_slot);
    }
    // Clicks go to press() rather than straight to act(), so its checks apply to Enter as well,
    // which clicks this same button.
    connect(m_action, &QPushButton::clicked, this, &ActionDialog::press);
    return m_action;
}

QPushButton *ActionDialog::addFooterButton(const QString &text)
{
    ensureFooter();
    auto *button = Ui::textButton(text, m_footerLayout->parentWidget());
    button->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    // Ahead of the action button when that is already in the footer.
    const int at = m_slot ? m_footerLayout->indexOf(m_slot) : -1;
    // With the footer as stretch, slot, the slot is at 1 and the new button goes in at 1, giving
    // stretch, button, slot. An index of -1 (no slot yet, or one placed elsewhere) appends.
    m_footerLayout->insertWidget(at, button);
    return button;
}

QPushButton *ActionDialog::addCancel(const QString &text)
{
    QPushButton *button = addFooterButton(text);
    button->setFont(Theme::font(14, QFont::Bold));
    setCancel(button);
    return button;
}

void ActionDialog::setCancel(QAbstractButton *button)
{
    m_cancel = button;
    connect(button, &QAbstractButton::clicked, this, &ActionDialog::requestClose);
}

void ActionDialog::actOnEnter(std::initializer_list<QLineEdit *> edits)
{
    for (QLineEdit *edit : edits)
        connect(edit, &QLineEdit::returnPressed, this, [this]() {
            // Looked up when Enter is pressed, so actOnEnter() may be called before setAction().
            if (m_action)
                m_action->click(); // does nothing while the button is disabled (busy)
        });
}

void ActionDialog::watch(std::initializer_list<QWidget *> inputs)
{
    for (QWidget *input : inputs)
        m_inputs << input;
}

// Flattens the inputs into one list, in the order they were watched, with extraState() at the end.
// Two calls are comparable only while that order stays the same, so call watch() before the
// snapshot is taken.
QVariantList ActionDialog::state() const
{
    QVariantList values;
    for (const QPointer<QWidget> &input : m_inputs) {
        if (auto *field = qobject_cast<TextField *>(input))
            values << field->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(input))
            values << edit->text();
        else if (auto *text = qobject_cast<QPlainTextEdit *>(input))
            values << text->toPlainText();
        else if (auto *combo = qobject_cast<QComboBox *>(input))
            values << combo->currentIndex() << combo->currentText();
        else if (auto *button = qobject_cast<QAbstractButton *>(input))
            values << button->isChecked();
        else
            values << QVariant();
    }
    values << extraState();
    return values;
}

QWidget *ActionDialog::discardQuestion() const
{
    const ModalOverlay *overlay = m_question ? ModalOverlay::enclosing(m_question) : nullptr;
    return overlay && !overlay->isClosing() ? m_question.data() : nullptr;
}

void ActionDialog::takeSnapshot() { m_snapshot = state(); }

bool ActionDialog::hasChanges() const { return state() != m_snapshot; }

// Picks the first enabled stop of the body, else the action button, which is null if setAction()
// was not called. isVisibleTo() ignores whether the dialog itself is on screen yet and rejects
// only fields hidden inside it.
QWidget *ActionDialog::firstField() const
{
    QList<QWidget *> stops;
    QSet<QWidget *> seen;
    collectTabStops(bodyWidget(), stops, seen);
    for (QWidget *stop : stops)
        if (stop->isEnabled() && stop->isVisibleTo(const_cast<ActionDialog *>(this)))
            return stop;
    return m_action;
}

void ActionDialog::orderTabs()
{
    // The body, then the footer; the header's buttons (a close icon) come last.
    QList<QWidget *> stops;
    QList<QWidget *> header;
    // The scroll area starts out as seen because its body is walked first, separately; the walk
    // over the frame then skips it.
    QSet<QWidget *> seen{scrollArea()};
    collectTabStops(bodyWidget(), stops, seen);
    QLayout *frame = layout();
    for (int i = 0; i < frame->count(); ++i) {
        if (QWidget *part = frame->itemAt(i)->widget())
            collectTabStops(part, i == 0 ? header : stops, seen);
    }
    stops << header;
    // Links neighbours pairwise: A, B, C becomes A to B, then B to C. With fewer than two stops
    // there is nothing to link.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void ActionDialog::press()
{
    if (isBusy() || discardQuestion())
        return;
    act();
}

void ActionDialog::requestClose()
{
    // Also ends here when the overlay is already closing, so repeated back actions do not raise a
    // question over a departing dialog.
    if (!isOpen())
        return;
    // A back action while the question is showing returns the keyboard to it instead of stacking a
    // second one.
    if (QWidget *question = discardQuestion()) {
        question->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!hasChanges()) {
        close();
        return;
    }
    auto *question = new DiscardQuestion;
    m_question = question;
    ModalOverlay::Options options;
    options.maxWidth = 380;
    // Escape or a click beside the question keeps editing, as "KEEP EDITING" does.
    ModalOverlay *overlay = ModalOverlay::open(this, question, options);
    connect(question->keep, &QPushButton::clicked, overlay, &ModalOverlay::closeOverlay);
    // The dialog is the connection's context, so the lambda cannot run after the dialog is
    // destroyed.
    connect(question->discard, &QPushButton::clicked, this, [this, overlay]() {
        overlay->closeOverlay();
        close();
    });
    question->keep->setFocus(Qt::OtherFocusReason);
}

void ActionDialog::close()
{
    // The question has an overlay of its own, so it is closed explicitly and does not stay behind
    // without its dialog.
    if (QWidget *question = discardQuestion())
        ModalOverlay::enclosing(question)->closeOverlay();
    if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
        overlay->closeOverlay();
}

void ActionDialog::run(QCoro::Task<> work, Report report)
{
    // Copied first, since `report` is moved away in the same call that needs the prefix.
    const QString prefix = report.logPrefix;
    detached(perform(std::move(work), std::move(report)), prefix);
}

QCoro::Task<> ActionDialog::perform(QCoro::Task<> work, Report report)
{
    if (isBusy())
        co_return;
    // The dialog may be closed (and gone) before the work ends: after the wait only `self`
    // reaches it, and a failure then goes to the window.
    QPointer<ActionDialog> self(this);
    // Taken before the wait, because a destroyed dialog can no longer be asked for its window. It
    // is weak too: if the window has gone as well, no bar is shown.
    QPointer<QWidget> window(this->window());
    m_slot->setBusy(true);
    std::exception_ptr error;
    try {
        co_await std::move(work);
    } catch (...) {
        // The failure is kept rather than handled here, so the button is released on one path for
        // success and failure alike.
        error = std::current_exception();
    }
    const bool open = self && self->isOpen();
    if (self)
        self->m_slot->setBusy(false);
    if (!error) {
        if (open)
            self->succeeded();
        else if (!report.lateSuccessLog.isEmpty())
            qDebug().noquote() << report.lateSuccessLog;
        co_return;
    }
    if (!report.logPrefix.isEmpty())
        qDebug().noquote() << report.logPrefix + errorText(error);
    // An open dialog shows its own failure. A closed one passes it to the window if `afterClose`
    // is set; otherwise the failure is at most logged.
    QWidget *where = open ? self.data() : (report.afterClose ? window.data() : nullptr);
    if (where)
        MessageBar::show(where, report.barPrefix + (report.reason ? report.reason : failureText)(error),
                         MessageBar::Tone::error);
}

} // namespace tolvar
