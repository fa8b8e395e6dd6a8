#pragma once

#include "core/platform/platform_services.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace tolvar {

namespace UpdateCheck {

// Asks the backend for the newest release and, when it is newer than this program and
// `container` is still shown, offers it in the update dialog. Never fails: a problem goes to
// the debug log as "Update check failed: " and the reason. `beforeInstall` runs just before
// the installer starts.
QCoro::Task<> run(QWidget *container, PlatformServices services, std::function<void()> beforeInstall = {});

} // namespace UpdateCheck

} // namespace tolvar
