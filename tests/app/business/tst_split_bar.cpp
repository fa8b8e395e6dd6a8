// The tax vault's split bar: the weights of its three segments and what it paints.
#include "core/business/split_bar.h"
#include "core/style/palette.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

using namespace tolvar;

// Tests SplitBarPainter both as numbers and as pixels. Each table row pairs four amounts with the
// whole-number weights and the segment widths they must give, and weightsAndWidths runs once per
// row. A painted bar is then checked by sampling single pixels of an off-screen image. The tests
// share no state: each builds its painters from its own amounts, so they can run in any order.
class TstSplitBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this table with weightsAndWidths through the _data suffix. A column's name and
    // type must match its QFETCH there, or the test fails at run time.
    void weightsAndWidths_data()
    {
        QTest::addColumn<double>("gross");
        QTest::addColumn<double>("net");
        QTest::addColumn<double>("expenses");
        QTest::addColumn<double>("tax");
        QTest::addColumn<QList<int>>("weights");
        QTest::addColumn<QList<qreal>>("widths"); // of a bar 400 wide

        const double nan = std::nan("");
        QTest::newRow("shares of the gross") << 1000.0 << 600.0 << 300.0 << 100.0 << QList<int>{60, 30, 10}
                                             << QList<qreal>{240, 120, 40};
        // The net of -200 clamps to 0, while 900 and 300 of 1000 weigh 90 and 30. The widths
        // divide by the sum of 120, not by 100: 400 * 90 / 120 = 300.
        QTest::newRow("a loss weighs nothing; the rest share the width")
            << 1000.0 << -200.0 << 900.0 << 300.0 << QList<int>{0, 90, 30} << QList<qreal>{0, 300, 100};
        // Each third is 33.3 percent and is cut to 33. Because the widths divide by the sum of 99,
        // the bar is still filled to its right end.
        QTest::newRow("shares are truncated") << 3.0 << 1.0 << 1.0 << 1.0 << QList<int>{33, 33, 33}
                                              << QList<qreal>{400.0 / 3, 400.0 / 3, 400.0 / 3};
        QTest::newRow("gross 0: the base is 1, expenses clamp to 1")
            << 0.0 << 0.0 << 50.0 << 0.0 << QList<int>{0, 100, 0} << QList<qreal>{0, 400, 0};
        QTest::newRow("gross 0, nothing spent: empty") << 0.0 << 0.0 << 0.0 << 0.0 << QList<int>{0, 0, 0}
                                                       << QList<qreal>{0, 0, 0};
        // With 1 as the base, 0.5 weighs 50, 0.25 weighs 25, and 2.0 would be 200 but stops at
        // 100.
        QTest::newRow("negative gross: the base is 1") << -50.0 << 0.5 << 0.25 << 2.0 << QList<int>{50, 25, 100}
                                                       << QList<qreal>{400.0 * 50 / 175, 400.0 * 25 / 175, 400.0 * 100 / 175};
        QTest::newRow("gross not a number: the base is 1") << nan << 0.5 << 0.0 << 0.0 << QList<int>{50, 0, 0}
                                                           << QList<qreal>{400, 0, 0};
        QTest::newRow("a share not a number weighs 0") << 1000.0 << nan << 500.0 << nan << QList<int>{0, 50, 0}
                                                       << QList<qreal>{0, 400, 0};
    }

    void weightsAndWidths()
    {
        QFETCH(double, gross);
        QFETCH(double, net);
        QFETCH(double, expenses);
        QFETCH(double, tax);
        QFETCH(QList<int>, weights);
        QFETCH(QList<qreal>, widths);
        const SplitBarPainter bar(gross, net, expenses, tax);
        QCOMPARE((QList<int>{bar.weights().net, bar.weights().expenses, bar.weights().tax}), weights);
        const auto segments = bar.segments(QSizeF(400, 10));
        qreal left = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            // Widths such as 400 / 3 have no exact binary value, hence the small tolerance.
            QVERIFY2(qAbs(segments[i].width() - widths[int(i)]) < 1e-9, qPrintable(QString::number(i)));
            if (widths[int(i)] > 0) {
                QCOMPARE(segments[i].left(), left); // segments meet without gaps, left to right
                left = segments[i].right();
            } else {
                // A QRectF is null only when width and height are both 0, so an empty segment may
                // not keep the bar's height of 10.
                QVERIFY(segments[i].isNull());
            }
        }
    }

    // Net, expenses and tax in their accents from the left; the ends are rounded.
    void paintsTheSegments()
    {
        QImage image(400, 10, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SplitBarPainter(1000, 600, 300, 100).paint(painter, image.size());
        painter.end();
        // The weights 60, 30 and 10 put the borders at x = 240 and 360, so the three samples lie
        // well inside their segments.
        QCOMPARE(image.pixel(100, 5), Style::kGreenAccent);
        QCOMPARE(image.pixel(300, 5), Style::kRedAccent);
        QCOMPARE(image.pixel(380, 5), Style::kOrangeAccent);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);   // the rounded corner stays clear
        QCOMPARE(qAlpha(image.pixel(399, 9)), 0);

        // Without this the first bar's pixels would still be there and the check for an empty bar
        // would fail.
        image.fill(Qt::transparent);
        painter.begin(&image);
        SplitBarPainter(0, 0, 0, 0).paint(painter, image.size());
        painter.end();
        QCOMPARE(qAlpha(image.pixel(200, 5)), 0);
    }
};

QTEST_MAIN(TstSplitBar)
#include "tst_split_bar.moc"
