#pragma once

#include "core/bookkeeping/bookkeeping_controller.h"
#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>

class AppControllers;
class BusyButton;
class ModalOverlay;
class QLineEdit;
class QPushButton;
class QWidget;

// The frame of the client, expense and invoice dialogs: "CANCEL" and the save button in the
// footer. A save goes through BookkeepingController and closes the dialog only once the
// backend has taken the change; when it failed, the dialog stays open with everything the user
// entered and a red bar says why ("Could not reach the server", else the backend's message).
// While a save runs its button shows progress and further presses do nothing, so a double
// press never makes two records. A dialog closed while its save runs still reports a failure.
class BookkeepingDialog : public DialogCard
{
    Q_OBJECT

public:
    BookkeepingDialog(AppControllers &controllers, const QString &title, const QString &saveText,
                      QWidget *parent = nullptr);

    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isSaving() const { return m_saving; }
    bool isOpen() const;

    // Opens `dialog` over the window of `context`; the window owns it from then on.
    static ModalOverlay *open(QWidget *context, BookkeepingDialog *dialog, int maxWidth);

protected:
    // The save button's action: checks what must be filled and, when it is, calls commit().
    virtual void save() = 0;
    // Runs the change and closes the dialog when the backend took it.
    void commit(QCoro::Task<BookkeepingController::Outcome> change);
    // Enter in `edit` presses the save button.
    void saveOnEnter(QLineEdit *edit);
    void close();

    AppControllers &m_controllers;

private:
    QCoro::Task<> run(QCoro::Task<BookkeepingController::Outcome> change);
    void setSaving(bool saving);

    QPushButton *m_cancel;
    QPushButton *m_save;
    BusyButton *m_saveSlot;
    bool m_saving = false;
};
