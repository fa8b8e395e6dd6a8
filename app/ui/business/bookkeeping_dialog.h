#pragma once

#include "core/bookkeeping/bookkeeping_controller.h"
#include "ui/widgets/action_dialog.h"

#include <QCoro/QCoroTask>

class QPushButton;
class QWidget;

namespace tolvar {

class AppControllers;
class ModalOverlay;

// The frame of the client, expense and invoice dialogs: "CANCEL" and the save button in the
// footer. A save goes through BookkeepingController and closes the dialog only once the
// backend has taken the change; when it failed, the dialog stays open with everything the user
// entered and a red bar says why ("Could not reach the server", else the backend's message).
// While a save runs its button shows progress and further presses do nothing, so a double
// press never makes two records. A dialog closed while its save runs still reports a failure.
class BookkeepingDialog : public ActionDialog
{
    Q_OBJECT

public:
    BookkeepingDialog(AppControllers &controllers, const QString &title, const QString &saveText,
                      QWidget *parent = nullptr);

    QPushButton *saveButton() const { return actionButton(); }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isSaving() const { return isBusy(); }

    // Opens `dialog` over the window of `context`; the window owns it from then on.
    static ModalOverlay *open(QWidget *context, BookkeepingDialog *dialog, int maxWidth);

protected:
    // The save button's action: checks what must be filled and, when it is, calls commit().
    void act() override { save(); }
    virtual void save() = 0;
    // Runs the change and closes the dialog when the backend took it.
    void commit(QCoro::Task<BookkeepingController::Outcome> change);

    AppControllers &m_controllers;

private:
    QPushButton *m_cancel;
};

} // namespace tolvar
