#pragma once

#include "ui/widgets/theme.h"

#include <QColor>
#include <QFrame>

class QScrollArea;
class QVBoxLayout;

namespace tolvar {

// The card of an in-window dialog (shown through ModalOverlay): a rounded painted background,
// a title row, a vertically scrolling body and an optional footer row of buttons. Its size hint
// is the whole content, so the overlay shows it entire when there is room and scrolls the body
// when there is not. The title is also the card's accessible name.
class DialogCard : public QFrame
{
    Q_OBJECT

public:
    // How the card is drawn; the defaults are the look of the work-log dialogs.
    struct Look
    {
        QColor background = Theme::color(Theme::kCard);
        QColor border = Theme::color(0xFFFFFFFF, 0.08); // one unit wide; an invalid colour draws none
        int radius = 15;
        QColor titleColor = Theme::color(Theme::kAccent);
    };

    explicit DialogCard(const QString &title, QWidget *parent = nullptr);
    DialogCard(const QString &title, const Look &look, QWidget *parent = nullptr);

    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }
    QWidget *bodyWidget() const { return m_body; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Adds a widget to the header's trailing edge.
    void addHeaderWidget(QWidget *widget);
    // A row of buttons below the scrolling body; `footer` must have a layout.
    void setFooter(QWidget *footer);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Look m_look;
    QWidget *m_header;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    QScrollArea *m_scroll;
    QWidget *m_footer = nullptr;
};

} // namespace tolvar
