#include "core/platform/x11_idle.h"

#ifdef TOLVAR_HAVE_XSS
// Last: Xlib's macros (None, Bool, Status) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace tolvar {

#ifdef TOLVAR_HAVE_XSS
namespace {

struct X11Idle
{
    Display *display = nullptr;
    XScreenSaverInfo *info = nullptr;

    X11Idle()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int event = 0;
        int error = 0;
        if (XScreenSaverQueryExtension(display, &event, &error))
            info = XScreenSaverAllocInfo();
    }
};

} // namespace

std::optional<qint64> x11IdleMsecs()
{
    // One connection of its own for the whole run, opened on first use. It is never closed:
    // at exit the X server may already be gone, and Xlib ends the process on a dead connection.
    static X11Idle x11;
    if (!x11.info)
        return std::nullopt;
    if (!XScreenSaverQueryInfo(x11.display, DefaultRootWindow(x11.display), x11.info))
        return std::nullopt;
    return qint64(x11.info->idle);
}

#else

std::optional<qint64> x11IdleMsecs() { return std::nullopt; }

#endif

} // namespace tolvar
