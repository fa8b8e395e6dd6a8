/*
 * Builds the widgets that forms and dialogs share: buttons, labels, icons, a scrolling column, a
 * text field, a toggle switch and a busy indicator. The Ui functions return ordinary Qt widgets
 * owned by the parent they are given, and the button makers mark the kind of button in the
 * tolvarRole property. A combo's popup is corrected from outside, by an event filter that acts
 * each time it is shown.
 */
#include "ui/widgets/form_widgets.h"

#include "ui/widgets/theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// Watches the frame Qt shows a combo's list in and fits it into the combo's window.
class PopupFitter : public QObject
{
public:
    // The combo is also the parent, so the filter is deleted along with it.
    PopupFitter(QComboBox *combo) : QObject(combo), m_combo(combo) {}

protected:
    // Qt has placed the popup by the time Show arrives, so fit() corrects a finished position. The
    // event is passed on, not consumed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *popup = qobject_cast<QWidget *>(watched))
                fit(popup);
        return QObject::eventFilter(watched, event);
    }

private:
    void fit(QWidget *popup)
    {
        const QWidget *window = m_combo->window();
        // The popup is a window of its own with its geometry in screen coordinates, so the window
        // and the combo are mapped to those too.
        const QRect inside(window->mapToGlobal(QPoint(0, 0)), window->size());
        QRect frame = popup->geometry();
        const QRect combo(m_combo->mapToGlobal(QPoint(0, 0)), m_combo->size());
        if (frame.bottom() <= inside.bottom() && frame.top() >= inside.top())
            return;
        // Below the combo when the room there will do, else above it, else the taller side.
        const int below = inside.bottom() - combo.bottom() - 4;
        const int above = combo.top() - inside.top() - 4;
        const int wanted = frame.height();
        // With 300 wanted, 120 below and 400 above, the list opens above at its full 300. With 250
        // below and 200 above it opens below, cut to 250, and scrolls.
        if (wanted <= below || below >= above) {
            // setTop() moves only the top edge and so changes the height, which is why the height
            // is set after it.
            frame.setTop(combo.bottom() + 1);
            frame.setHeight(qMin(wanted, below));
        } else {
            // Here the height comes first: moveBottom() keeps the size, while a later setHeight()
            // would push the bottom edge over the combo.
            frame.setHeight(qMin(wanted, above));
            frame.moveBottom(combo.top() - 1);
        }
        popup->setGeometry(frame);
    }

    QComboBox *m_combo;
};

} // namespace

namespace Ui {

void keepPopupInWindow(QComboBox *combo)
{
    // The window of the combo's view is the popup frame, which is what gets shown and placed. Each
    // call adds another filter, so call this once per combo.
    combo->view()->window()->installEventFilter(new PopupFitter(combo));
}

QPushButton *primaryButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("tolvarRole", QStringLiteral("primary"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(14, QFont::Bold));
    // Lets Return and Enter press the focused button outside a QDialog too, where auto-default is
    // otherwise off.
    button->setAutoDefault(true);
    return button;
}

QPushButton *outlinedButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("tolvarRole", QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(Theme::font(14, QFont::Bold));
    return button;
}

QPushButton *textButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setProperty("tolvarRole", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton *iconButton(const QString &iconName, const QColor &color, int size, const QString &action,
                        QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setProperty("tolvarRole", QStringLiteral("icon"));
    button->setIcon(Theme::icon(iconName, color));
    button->setIconSize(QSize(size, size));
    // The button has no text, so the action's name has to reach screen readers and the tooltip
    // this way.
    button->setAccessibleName(action);
    button->setToolTip(action);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Returns the column, whose vertical layout the caller fills. The screen must not have a layout
// yet, since Qt does not replace an existing one.
QWidget *scrollingColumn(QWidget *screen, int maxWidth, const QMargins &margins)
{
    auto *scroll = new QScrollArea(screen);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(margins);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maxWidth);
    column->setMinimumWidth(260);
    pageLayout->addStretch(1);
    // The column takes nearly all the width until it reaches maxWidth, and the equal stretches
    // then centre it: 1000 units with a maximum of 600 leave 200 on each side, margins aside.
    pageLayout->addWidget(column, 100);
    pageLayout->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return column;
}

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    // A style sheet outranks the palette, and a widget's own sheet outranks the application's, so
    // the colour is given here as well. Alpha runs to 255: white at half opacity becomes rgba(255,
    // 255, 255, 128).
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                         .arg(QStringLiteral("rgba(%1, %2, %3, %4)")
                                  .arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha())));
    return l;
}

QLabel *symbol(const QString &iconName, const QColor &color, int size, const QString &description, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setPixmap(Theme::iconPixmap(iconName, color, size));
    l->setFixedSize(size, size);
    l->setStyleSheet(QStringLiteral("background: transparent;"));
    if (!description.isEmpty())
        l->setAccessibleName(description);
    return l;
}

} // namespace Ui

TextField::TextField(const QString &label, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(Ui::literal(label), this)), m_edit(new QLineEdit(this)), m_labelText(label)
{
    m_label->setFont(Theme::font(12));
    m_label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    m_label->setBuddy(m_edit);
    m_edit->setAccessibleName(label);
    m_edit->setFont(Theme::font(15));
    // Focus given to the field as a whole lands in the edit.
    setFocusProxy(m_edit);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_label);
    layout->addWidget(m_edit);
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
}

QString TextField::labelText() const { return m_labelText; }

void TextField::setLabelText(const QString &label)
{
    // The label is kept as given, because the shown text has been through Ui::literal(). All three
    // places must change together.
    m_labelText = label;
    m_label->setText(Ui::literal(label));
    m_edit->setAccessibleName(label);
}

void TextField::setPassword(bool hidden)
{
    // "•" for every hidden character comes from the window's style sheet: a rule of the
    // widget's own is not read once the application has one.
    m_edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

ToggleSwitch::ToggleSwitch(const QString &accessibleName, QWidget *parent) : QAbstractButton(parent)
{
    // QAbstractButton then does the toggling by click and by Space, which leaves only the painting
    // to this class.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (!accessibleName.isEmpty())
        setAccessibleName(accessibleName);
}

QSize ToggleSwitch::sizeHint() const { return {46, 28}; }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(3, height() / 2.0 - 8, width() - 6, 16);
    const bool on = isChecked();
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Theme::color(Theme::kAccent, 0.5) : Theme::color(0xFFFFFFFF, 0.3));
    p.drawRoundedRect(track, 8, 8);
    const qreal d = 22;
    // At the hinted 46 by 28 the knob's left edge is at 1 when off and at 23 when on, which leaves
    // one unit free at either end.
    const qreal x = on ? width() - d - 1 : 1;
    p.setBrush(on ? Theme::color(Theme::kAccent) : QColor(0xE0, 0xE0, 0xE0));
    if (hasFocus()) {
        // Set after the track is drawn, so the focus ring goes round the knob alone.
        p.setPen(QPen(Qt::white, 1.5));
    }
    p.drawEllipse(QRectF(x, height() / 2.0 - d / 2, d, d));
}

BusyIndicator::BusyIndicator(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this))
{
    setFixedSize(diameter + 4, diameter + 4);
    // Six degrees every 16 ms make 60 steps a turn, a little under a second.
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this]() {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

QSize BusyIndicator::sizeHint() const { return {m_diameter + 4, m_diameter + 4}; }

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::color(Theme::kAccent), qMax(3.0, m_diameter / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The stroke is centred on the arc, so the rectangle is inset by half the pen's width. For a
    // diameter of 40 the pen is 4 and the arc runs from 4 to 40, which paints from 2 to 42 in a
    // widget of 44.
    const QRectF r(2 + pen.widthF() / 2, 2 + pen.widthF() / 2, m_diameter - pen.widthF(), m_diameter - pen.widthF());
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negative start turns the
    // three-quarter arc clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    // Named when first shown, not when made: naming a widget starts Qt's accessibility bridge
    // (a blocking connection to the session bus), which the start-up window must not wait for.
    if (accessibleName().isEmpty())
        setAccessibleName(QStringLiteral("Loading"));
    // The timer runs only between show and hide, so a hidden indicator causes no wake-ups.
    m_timer->start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace tolvar
