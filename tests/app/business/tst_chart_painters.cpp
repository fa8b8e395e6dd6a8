// The chart painters drawn into an image.
#include "core/business/chart_painters.h"
#include "core/style/palette.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <numbers>

using namespace tolvar;

namespace {

QImage blank(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// How many pixels of row `y` are mostly the colour.
int pixelsOf(const QImage &image, int y, QRgb colour)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x) {
        const QColor c = QColor::fromRgba(image.pixel(x, y));
        const QColor want = QColor::fromRgb(colour);
        if (c.alpha() > 150 && std::abs(c.red() - want.red()) < 30 && std::abs(c.green() - want.green()) < 30
            && std::abs(c.blue() - want.blue()) < 30)
            ++n;
    }
    return n;
}

bool isColour(const QImage &image, QPointF at, QRgb colour)
{
    const QColor c = QColor::fromRgba(image.pixel(at.toPoint()));
    const QColor want = QColor::fromRgb(colour);
    return c.alpha() > 200 && std::abs(c.red() - want.red()) < 20 && std::abs(c.green() - want.green()) < 20
        && std::abs(c.blue() - want.blue()) < 20;
}

QImage line(QList<double> series, int w = 300, int h = 110)
{
    QImage image = blank(w, h);
    QPainter p(&image);
    LineChartPainter(std::move(series)).paint(p, QSizeF(w, h));
    return image;
}

} // namespace

class TstChartPainters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lineFillsItsBox()
    {
        // The dashboard's series: the largest value (500, sixth of seven) touches the top edge
        // at x = 300 / 6 × 5; the smallest (100) lies at 110 − 100 / 500 × 110 = 88.
        const QImage image = line({100, 300, 150, 450, 200, 500, 400});
        QVERIFY(isColour(image, QPointF(250, 0), Style::kAccent));
        QVERIFY(isColour(image, QPointF(0, 88), Style::kAccent));
        QCOMPARE(pixelsOf(image, 109, Style::kAccent), 0);
        const QPainterPath path = LineChartPainter({100, 300, 150, 450, 200, 500, 400}).path(QSizeF(300, 110));
        QCOMPARE(path.elementCount(), 7);
        QCOMPARE(QPointF(path.elementAt(5)), QPointF(250, 0));
        QCOMPARE(QPointF(path.elementAt(6)), QPointF(300, 22));
    }

    void levelLines()
    {
        // Equal values: along the top edge; zeros: along the bottom edge; across the width.
        QVERIFY(pixelsOf(line({7, 7, 7}), 0, Style::kAccent) > 290);
        QVERIFY(pixelsOf(line({0, 0, 0}), 109, Style::kAccent) > 290);
        QCOMPARE(pixelsOf(line({0, 0, 0}), 0, Style::kAccent), 0);
        // One value: a level line too, not a point at an undefined place.
        QVERIFY(pixelsOf(line({3}), 0, Style::kAccent) > 290);
        // No values: nothing is drawn at all, the image stays as it was.
        QCOMPARE(line({}), blank(300, 110));
    }

    void ringSweep()
    {
        // Sweeps worked out by hand: 0.65 × 2π, a quarter, a whole turn, none.
        const struct {
            double fraction;
            double radians;
        } sweeps[] = {{0.65, 4.084070449666731}, {0.25, 1.5707963267948966}, {1.0, 6.283185307179586}, {0.0, 0.0}};
        for (const auto &s : sweeps)
            QVERIFY2(std::abs(DonutChartPainter(s.fraction).sweepRadians() - s.radians) < 1e-12,
                     qPrintable(QString::number(s.fraction)));

        // A 90 × 90 ring, moved in by half the stroke so all of it is in the image.
        QImage image = blank(100, 100);
        {
            QPainter p(&image);
            p.translate(5, 5);
            DonutChartPainter(0.65).paint(p, QSizeF(90, 90));
        }
        // Clockwise from the top: accent up to 65 % of the way round, the grey ring after it.
        auto onRing = [](double turns) {
            const double a = turns * 2 * std::numbers::pi;
            return QPointF(50 + 45 * std::sin(a), 50 - 45 * std::cos(a));
        };
        QVERIFY(isColour(image, onRing(0.1), Style::kAccent));
        QVERIFY(isColour(image, onRing(0.5), Style::kAccent));
        QVERIFY(isColour(image, onRing(0.6), Style::kAccent));
        QVERIFY(isColour(image, onRing(0.75), Style::kChartTrack));
        QVERIFY(isColour(image, onRing(0.9), Style::kChartTrack));
        QVERIFY(!isColour(image, QPointF(50, 50), Style::kChartTrack)); // the centre is not filled
        // Half the stroke lies outside the painter's box.
        QVERIFY(isColour(image, QPointF(50, 1), Style::kAccent));
    }
};

QTEST_MAIN(TstChartPainters)
#include "tst_chart_painters.moc"
