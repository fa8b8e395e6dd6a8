/*
 * Builds each dialog's content widget and size limits, then leaves placement and showing to
 * ActionDialog::open, whose overlay goes back to the caller.
 */
#include "ui/widgets/tolvar_dialogs.h"

#include "core/session/auth_controller.h"
#include "ui/profile/contact_dialog.h"
#include "ui/timetracking/manual_entry_dialog.h"
#include "ui/widgets/modal_overlay.h"

namespace tolvar {

ModalOverlay *TolvarDialogs::showManual(QWidget *context, AppControllers &controllers, std::optional<WorkLog> editLog)
{
    // editLog is moved into the dialog here, so it must not be read after this line.
    auto *dialog = new ManualEntryDialog(controllers, std::move(editLog));
    ModalOverlay::Options options;
    options.insets = QMargins(10, 20, 10, 20);
    options.maxWidth = 600;
    options.maxHeightFraction = 0.7;
    return ActionDialog::open(context, dialog, options);
}

ModalOverlay *TolvarDialogs::showContact(QWidget *context, AuthController &auth)
{
    auto *dialog = new ContactDialog(auth.userEmail());
    ModalOverlay::Options options;
    options.maxWidth = 480;
    return ActionDialog::open(context, dialog, options);
}

} // namespace tolvar
