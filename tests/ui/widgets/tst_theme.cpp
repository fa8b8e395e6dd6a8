#include "ui/widgets/theme.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QtTest>

using namespace tolvar;

class TstTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Theme::apply(*qApp); }

    // Nothing before this test reads an image: the plugin check below sees the logo's reading only.
    void logoIsReadWithoutImagePlugins()
    {
        const QPixmap logo = Theme::logo(180);
        QVERIFY(!logo.isNull());
        QCOMPARE(logo.height(), 180);
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            QSKIP("no /proc/self/maps here");
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/imageformats/"), "reading the PNG logo loaded an image-format plugin");
    }

    // Whether the faces come from the system or from the program's resources, each family the
    // screens ask for resolves to itself, with the weights they use.
    void fontFamiliesResolve_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QTest::newRow("text") << Theme::font(14) << Theme::uiFamily();
        QTest::newRow("bold text") << Theme::font(14, QFont::Bold) << Theme::uiFamily();
        QTest::newRow("digits") << Theme::monoFont(20, QFont::Bold) << Theme::monoFamily();
        QFont symbols(Theme::iconFamily());
        symbols.setPixelSize(24);
        QTest::newRow("symbols") << symbols << Theme::iconFamily();
    }
    void fontFamiliesResolve()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        const QFontInfo info(font);
        QCOMPARE(info.family(), family);
        QCOMPARE(info.bold(), font.bold());
    }

    // A symbol is one glyph drawn from its ligature name, not the name spelled out.
    void symbolNameIsOneGlyph()
    {
        QFont symbols(Theme::iconFamily());
        symbols.setPixelSize(24);
        const QFontMetrics metrics(symbols);
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("play_circle_filled")), 24);
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
