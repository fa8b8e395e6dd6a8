#pragma once

#include "core/platform/app_version.h"

#include <memory>

namespace tolvar {

class PreferenceStore;
class FilePicker;
class UrlOpener;
class Clock;
class PrintShareService;
class ProcessLauncher;

// The platform services handed to whoever needs them; tests put doubles in.
struct PlatformServices
{
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<FilePicker> filePicker;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<PrintShareService> printShare;
    std::shared_ptr<ProcessLauncher> launcher;
    // Never empty: without a test's own text it is the version this program was built as.
    std::shared_ptr<AppVersion> version = std::make_shared<ExecutableVersion>();
};

} // namespace tolvar
