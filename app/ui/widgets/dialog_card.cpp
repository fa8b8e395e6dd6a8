#include "ui/widgets/dialog_card.h"

#include "ui/widgets/form_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tolvar {

namespace {

constexpr int kPaddingX = 20;
constexpr int kPaddingTop = 16;
constexpr int kPaddingBottom = 16;
// The body's scroll bar sits this close to the right edge; the header, body and footer keep
// the rest of kPaddingX as their own right margin.
constexpr int kPaddingRight = 8;
constexpr int kSpacing = 12;

} // namespace

DialogCard::DialogCard(const QString &title, QWidget *parent) : DialogCard(title, Look{}, parent) {}

DialogCard::DialogCard(const QString &title, const Look &look, QWidget *parent)
    : QFrame(parent), m_look(look), m_header(new QWidget(this)), m_body(new QWidget), m_scroll(new QScrollArea(this))
{
    setAccessibleName(title);
    setAttribute(Qt::WA_StyledBackground, false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPaddingX, kPaddingTop, kPaddingRight, kPaddingBottom);
    layout->setSpacing(kSpacing);

    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(0, 0, kPaddingX - kPaddingRight, 0);
    auto *titleLabel = Ui::label(title, Theme::font(18, QFont::Bold, 1.5), m_look.titleColor, m_header);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    headerLayout->addWidget(titleLabel, 1);
    layout->addWidget(m_header);

    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 4, kPaddingX - kPaddingRight, 4);
    m_bodyLayout->setSpacing(14);
    m_scroll->setWidget(m_body);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);
    // The scroll area does not pass on that its content grew (a picture decoded, a preview
    // shown), so the card would keep the size it opened with and scroll its body.
    m_body->installEventFilter(this);
}

bool DialogCard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_body && event->type() == QEvent::LayoutRequest)
        m_scroll->updateGeometry();
    return QFrame::eventFilter(watched, event);
}

void DialogCard::addHeaderWidget(QWidget *widget)
{
    widget->setParent(m_header);
    static_cast<QHBoxLayout *>(m_header->layout())->addWidget(widget, 0, Qt::AlignRight | Qt::AlignVCenter);
}

void DialogCard::setFooter(QWidget *footer)
{
    m_footer = footer;
    footer->setParent(this);
    footer->layout()->setContentsMargins(0, 0, kPaddingX - kPaddingRight, 0);
    layout()->addWidget(footer);
}

QSize DialogCard::sizeHint() const
{
    const QSize body = m_body->sizeHint();
    int height = kPaddingTop + kPaddingBottom + body.height() + 2;
    int width = body.width();
    // The header, the footer and whatever a dialog placed between them, at their own height.
    int shown = 1;
    for (int i = 0; i < layout()->count(); ++i) {
        QLayoutItem *item = layout()->itemAt(i);
        if (item->widget() == m_scroll || item->isEmpty())
            continue;
        height += item->sizeHint().height();
        ++shown;
        if (item->widget() != m_header)
            width = qMax(width, item->sizeHint().width());
    }
    height += (shown - 1) * kSpacing;
    return {qMax(width, 320) + kPaddingX + kPaddingRight + m_scroll->verticalScrollBar()->sizeHint().width(), height};
}

QSize DialogCard::minimumSizeHint() const
{
    // Room for the header, the footer and a few lines of the body.
    int height = kPaddingTop + kPaddingBottom + m_header->sizeHint().height() + kSpacing + 80;
    if (m_footer)
        height += kSpacing + m_footer->sizeHint().height();
    return {280, height};
}

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(m_look.background);
    if (m_look.border.isValid()) {
        // A one-unit line drawn on the pixel centres, so it stays sharp.
        p.setPen(QPen(m_look.border, 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_look.radius, m_look.radius);
    } else {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(rect()), m_look.radius, m_look.radius);
    }
}

} // namespace tolvar
