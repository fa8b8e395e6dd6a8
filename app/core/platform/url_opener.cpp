/*
 * Passes an address to the desktop only when it is valid and has a scheme, so relative ones are
 * refused.
 */
#include "core/platform/url_opener.h"

#include <QDesktopServices>

namespace tolvar {

bool DesktopUrlOpener::canOpen(const QUrl &url) const
{
    return url.isValid() && !url.scheme().isEmpty();
}

bool DesktopUrlOpener::open(const QUrl &url)
{
    return canOpen(url) && QDesktopServices::openUrl(url);
}

} // namespace tolvar
