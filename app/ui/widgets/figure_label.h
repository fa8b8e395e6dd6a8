#pragma once

#include <QLabel>

namespace tolvar {

// A large figure that always fits its column: a long number (a year of work at a high rate, or
// a record someone wrote with an absurd rate) shrinks to the smallest readable size and is then
// shortened in the middle, never cut at the card's edge. The whole figure stays in the tooltip
// and the accessible name.
class FigureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FigureLabel(const QFont &font, QWidget *parent = nullptr);

    void setFigure(const QString &text);
    QString figure() const { return m_figure; }
    // What is painted at the current width.
    QString shownText() const { return text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fit();

    QFont m_font;
    QString m_figure;
};

} // namespace tolvar
