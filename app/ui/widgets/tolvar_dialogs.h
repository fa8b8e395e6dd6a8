#pragma once

#include "core/timetracking/work_log.h"

#include <optional>

class QWidget;

namespace tolvar {

class AppControllers;
class AuthController;
class ModalOverlay;

// The application's static dialogs. Each opens an in-window modal dialog over the window of
// `context` and returns its overlay at once (connect to ModalOverlay::closed to learn when it
// goes away).
class TolvarDialogs
{
public:
    // New work-log entry by hand, or the editor of `editLog`.
    static ModalOverlay *showManual(QWidget *context, AppControllers &controllers,
                                    std::optional<WorkLog> editLog = std::nullopt);

    // A message to the support desk, sent with the signed-in account's e-mail.
    static ModalOverlay *showContact(QWidget *context, AuthController &auth);
};

} // namespace tolvar
