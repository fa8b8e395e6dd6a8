#include "core/style/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace Style {
namespace {

QString g_uiFamily = QStringLiteral("DejaVu Sans");
QString g_monoFamily = QStringLiteral("DejaVu Sans Mono");
QString g_iconFamily = QStringLiteral("Material Icons");

} // namespace

void loadFonts()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const QStringList files = {
        QStringLiteral(":/fonts/DejaVuSans.ttf"),      QStringLiteral(":/fonts/DejaVuSans-Bold.ttf"),
        QStringLiteral(":/fonts/DejaVuSans-Oblique.ttf"),
        QStringLiteral(":/fonts/DejaVuSansMono.ttf"),  QStringLiteral(":/fonts/DejaVuSansMono-Bold.ttf"),
        QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"),
    };
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0)
            continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            continue;
        if (file.contains(QLatin1String("Material")))
            g_iconFamily = families.first();
        else if (file.contains(QLatin1String("Mono")))
            g_monoFamily = families.first();
        else
            g_uiFamily = families.first();
    }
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
