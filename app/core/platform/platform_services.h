#pragma once

#include <memory>

class PreferenceStore;
class FilePicker;
class UrlOpener;
class Clock;

// The platform services handed to whoever needs them; tests put doubles in.
struct PlatformServices
{
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<FilePicker> filePicker;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Clock> clock;
};
