#pragma once

#include "core/business/chart_painters.h"

#include <QList>
#include <QStringList>
#include <QWidget>

namespace tolvar {

// Thin widgets that host the chart painters and the dashboard's bar strip.

class LineChartView : public QWidget
{
    Q_OBJECT

public:
    LineChartView(QList<double> series, int height, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LineChartPainter m_painter;
};

class DonutChartView : public QWidget
{
    Q_OBJECT

public:
    DonutChartView(double fraction, int side, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DonutChartPainter m_painter;
    int m_side;
};

// A row of labelled bars standing on one base line, spread across the width: each bar
// 14 wide and fraction × 80 tall in the accent colour, its label in small faint type under it.
class BarStrip : public QWidget
{
    Q_OBJECT

public:
    struct Bar
    {
        QString label;
        double fraction;
    };

    BarStrip(QList<Bar> bars, int height, QWidget *parent = nullptr);
    const QList<Bar> &bars() const { return m_bars; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<Bar> m_bars;
};

// Labels spread evenly across the width (a chart's axis).
class AxisLabels : public QWidget
{
    Q_OBJECT

public:
    explicit AxisLabels(QStringList labels, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_labels;
};

} // namespace tolvar
