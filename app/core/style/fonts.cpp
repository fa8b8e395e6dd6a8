#include "core/style/fonts.h"

#include <QFontDatabase>
#include <QResource>
#include <QStringList>

#include <mutex>

namespace tolvar {

namespace Style {
namespace {

QString g_uiFamily = QStringLiteral("DejaVu Sans");
QString g_monoFamily = QStringLiteral("DejaVu Sans Mono");
QString g_iconFamily = QStringLiteral("Material Icons");

// The fonts live in the program's resources. Registered from there in place: a copy would
// cost 3 MB of private memory for data the font engine reads only in parts.
QString registerFont(const QString &path)
{
    const QResource resource(path);
    if (!resource.isValid())
        return {};
    const QByteArray data = resource.compressionAlgorithm() == QResource::NoCompression
        ? QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), resource.size())
        : resource.uncompressedData();
    const int id = QFontDatabase::addApplicationFontFromData(data);
    if (id < 0)
        return {};
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    return families.isEmpty() ? QString() : families.first();
}

} // namespace

void loadFonts()
{
    // Documents may be built on worker threads.
    static std::once_flag once;
    std::call_once(once, []() {
        const struct
        {
            const char *file;
            QString *family;
            const char *style;
        } files[] = {
            {"DejaVuSans.ttf", &g_uiFamily, "Book"},
            {"DejaVuSans-Bold.ttf", &g_uiFamily, "Bold"},
            {"DejaVuSans-Oblique.ttf", &g_uiFamily, "Oblique"},
            {"DejaVuSansMono.ttf", &g_monoFamily, "Book"},
            {"DejaVuSansMono-Bold.ttf", &g_monoFamily, "Bold"},
            {"MaterialIcons-Regular.ttf", &g_iconFamily, "Regular"},
        };
        // Where the system has the same face (most Linux desktops carry DejaVu), the font engine
        // picks the system's file anyway: registering ours would only parse it and keep pages
        // of it resident.
        const QStringList installed = QFontDatabase::families();
        for (const auto &font : files) {
            if (installed.contains(*font.family, Qt::CaseInsensitive)
                && QFontDatabase::styles(*font.family).contains(QLatin1String(font.style), Qt::CaseInsensitive))
                continue;
            const QString family = registerFont(QStringLiteral(":/fonts/") + QLatin1String(font.file));
            if (!family.isEmpty())
                *font.family = family;
        }
    });
}

QString uiFamily() { return g_uiFamily; }
QString monoFamily() { return g_monoFamily; }
QString iconFamily() { return g_iconFamily; }

QFont font(qreal pixelSize, QFont::Weight weight, qreal letterSpacing)
{
    QFont f(g_uiFamily);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont monoFont(qreal pixelSize, QFont::Weight weight)
{
    QFont f(g_monoFamily);
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(qMax(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

} // namespace Style

} // namespace tolvar
