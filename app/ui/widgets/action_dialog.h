#pragma once

#include "ui/widgets/dialog_card.h"
#include "ui/widgets/modal_overlay.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>

#include <exception>
#include <initializer_list>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

namespace tolvar {

class BusyButton;

// The shape every save dialog shares. One action button (SAVE, SEND MESSAGE) whose slot shows
// progress while the action runs, so neither a second press nor Enter starts it again; a
// failed action keeps the dialog open with its values and says why in a red bar. Escape, a
// click beside the dialog and its cancel button are the back action: while the fields differ
// from what the dialog opened with, it first asks "Discard changes?" ("KEEP EDITING",
// "DISCARD"); an untouched dialog closes at once.
class ActionDialog : public DialogCard
{
    Q_OBJECT

public:
    // How the end of an action is told.
    struct Report
    {
        QString logPrefix;       // starts the debug-log line of a failure; empty: already logged
        QString barPrefix;       // starts the red bar, before the short reason
        QString (*reason)(const std::exception_ptr &) = nullptr; // the short reason; failureText if unset
        bool afterClose = true;  // a failure is still shown in the window once the dialog is gone
        QString lateSuccessLog;  // logged when the action succeeded after the dialog was closed
    };

    ActionDialog(const QString &title, const Look &look, QWidget *parent = nullptr);

    // Opens `dialog` over the window of `context`, takes the snapshot of its values and puts the
    // keyboard in its first field.
    static ModalOverlay *open(QWidget *context, ActionDialog *dialog, ModalOverlay::Options options);

    QPushButton *actionButton() const { return m_action; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    bool isBusy() const;
    bool isOpen() const;
    // True while the fields differ from the snapshot.
    bool hasChanges() const;
    // The "Discard changes?" question while it is showing, else nullptr.
    QWidget *discardQuestion() const;
    // Takes the values as they are now as the unchanged state (done on opening).
    void takeSnapshot();
    // The first field, where the keyboard starts.
    virtual QWidget *firstField() const;

public Q_SLOTS:
    // The back action: closes at once when nothing changed, else asks first.
    void requestClose();
    // Closes without asking.
    void close();

protected:
    // The action button, in a slot that shows `busyName` ("Saving") while the action runs. It
    // goes into the footer unless `inFooter` is false; then place actionSlot() yourself.
    QPushButton *setAction(const QString &text, const QString &busyName, bool inFooter = true);
    BusyButton *actionSlot() const { return m_slot; }
    // A text button in the footer, ahead of the action button.
    QPushButton *addFooterButton(const QString &text);
    // "CANCEL" in the footer: the back action.
    QPushButton *addCancel(const QString &text);
    // Makes `button` (a close icon in the header) the back action.
    void setCancel(QAbstractButton *button);
    // Enter in these fields presses the action button.
    void actOnEnter(std::initializer_list<QLineEdit *> edits);
    // The inputs whose values make the snapshot (text fields, line and text edits, dropdowns,
    // check boxes), besides extraState().
    void watch(std::initializer_list<QWidget *> inputs);
    // Values that live outside the watched inputs (picked times, line items, a picked image).
    virtual QVariantList extraState() const { return {}; }
    // Sets the keyboard order: the body's controls in reading order, then the footer's
    // buttons, then the header's. Call it again when controls are added later.
    void orderTabs();

    // The action button's press, while no action runs.
    virtual void act() = 0;
    // What a finished action does while the dialog is open; closes it.
    virtual void succeeded() { close(); }
    // Runs `work` with the action button busy (detached; the dialog may go before it ends).
    void run(QCoro::Task<> work, Report report);
    // The same, to await.
    QCoro::Task<> perform(QCoro::Task<> work, Report report);
    // A request whose reply is not used, as work for run().
    template <typename T>
    static QCoro::Task<> replyUnused(QCoro::Task<T> request)
    {
        co_await std::move(request);
    }

private:
    QVariantList state() const;
    void ensureFooter();
    void press();

    QHBoxLayout *m_footerLayout = nullptr;
    QPushButton *m_action = nullptr;
    BusyButton *m_slot = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QList<QPointer<QWidget>> m_inputs;
    QVariantList m_snapshot;
    QPointer<QWidget> m_question;
};

} // namespace tolvar
