#pragma once

#include "core/business/split_bar.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvar {

class AppControllers;
class StatsScreen;
class TextField;

// What the text of an override field says: a number in force, or why the text is ignored
// (the logs' own figures then apply). A decimal comma reads as a point ("12,5" is 12.5).
struct OverrideReading
{
    enum class Field { hourlyRate, taxPercent };

    std::optional<double> value; // none when the field is empty or cannot be read
    QString problem;             // empty unless the text is ignored

    static OverrideReading read(Field field, const QString &text);
};

// The split bar with its legend under it.
class SplitBarView : public QWidget
{
    Q_OBJECT

public:
    explicit SplitBarView(QWidget *parent = nullptr);

    void setFigures(double gross, double net, double expensesTotal, double taxTotal);
    const SplitBarPainter &painter() const { return m_painter; }
    // The bar itself (the legend lies under it).
    QWidget *bar() const { return m_bar; }

private:
    SplitBarPainter m_painter{0, 0, 0, 0};
    QWidget *m_bar;
};

// "Tax Vault": how the period's gross splits, the two override fields that every figure of
// the business screen follows, and the work report and profit-and-loss statement of the
// period. The fields write into the screen's state, so their text stays while the screen
// lives; the screen calls refresh() after each change of its figures.
class TaxVaultPanel : public QWidget
{
    Q_OBJECT

public:
    TaxVaultPanel(StatsScreen &screen, AppControllers &controllers, const QString &rateText, const QString &taxText,
                  QWidget *parent = nullptr);

    void refresh();

    SplitBarView *splitBar() const { return m_splitBar; }
    TextField *rateField() const { return m_rateField; }
    TextField *taxField() const { return m_taxField; }
    // Why a field's text is ignored; empty while it is read.
    QLabel *rateProblem() const { return m_rateProblem; }
    QLabel *taxProblem() const { return m_taxProblem; }
    QPushButton *workReportButton() const { return m_workReport; }
    QPushButton *profitAndLossButton() const { return m_profitAndLoss; }

private:
    void showProblem(TextField *field, QLabel *label, OverrideReading::Field kind);
    void exportWorkReport();
    void exportProfitAndLoss();

    StatsScreen &m_screen;
    AppControllers &m_controllers;
    SplitBarView *m_splitBar;
    TextField *m_rateField;
    TextField *m_taxField;
    QLabel *m_rateProblem;
    QLabel *m_taxProblem;
    QPushButton *m_workReport;
    QPushButton *m_profitAndLoss;
};

} // namespace tolvar
