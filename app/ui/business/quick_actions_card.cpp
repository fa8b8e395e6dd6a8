/*
 * Draws and drives a small calculator: clicked keys and typed ones act on one Calculator object
 * that the panel only refers to. Both ways end in press(), which hands the key's label to the
 * calculator and then copies its display text back through refresh(); Backspace has a call of its
 * own but the same refresh. The card around the panel adds two buttons, one passing its click on
 * as a signal for the owner, the other showing a message bar.
 */
#include "ui/business/quick_actions_card.h"

#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvar {

namespace {

constexpr int kDisplayHeight = 38;
constexpr int kKeyWidth = 32;
constexpr int kKeyHeight = 26;

const QString kScanNotice = QStringLiteral("Receipt OCR scanner loaded. Point camera at paper receipts!");

// Measuring and painting both take the font from here, so the width textScale() reckons with is
// that of the text paintEvent() draws.
QFont displayFont() { return Theme::monoFont(20, QFont::Bold); }

// What a screen reader says for a key whose label is a sign.
QString spokenName(const QString &key)
{
    static const QHash<QString, QString> names = {
        {"x", "Multiply"},       {"/", "Divide"},        {"-", "Minus"},        {"+", "Plus"},
        {"=", "Equals"},         {"%", "Percent"},       {".", "Point"},        {"C", "Clear"},
        {"AC", "All clear"},     {"MC", "Memory clear"}, {"MR", "Memory recall"},
        {"M-", "Memory minus"},  {"M+", "Memory plus"},
    };
    return names.value(key, key);
}

QString keyStyle(Calculator::KeyKind kind)
{
    switch (kind) {
    case Calculator::KeyKind::operation:
        return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1; border-radius: 6px; }"
                              "QPushButton:pressed, QPushButton:checked { background: %3; }")
            .arg(Theme::css(Theme::kAccent), Theme::css(Theme::kAccent, 0.12), Theme::css(Theme::kAccent, 0.35));
    case Calculator::KeyKind::function:
        return QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px; }"
                              "QPushButton:pressed { background: %2; }")
            .arg(Theme::css(0xFFFFFFFF, 0.05), Theme::css(0xFFFFFFFF, 0.2));
    case Calculator::KeyKind::digit:
        break;
    }
    return QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px; }"
                          "QPushButton:pressed { background: %2; }")
        .arg(Theme::css(0xFFFFFFFF, 0.1), Theme::css(0xFFFFFFFF, 0.25));
}

} // namespace

// ---------------------------------------------------------------- CalculatorDisplay

CalculatorDisplay::CalculatorDisplay(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kDisplayHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Calculator display"));
}

void CalculatorDisplay::setText(const QString &text)
{
    // refresh() also runs after a key that leaves the text as it was; then neither a repaint nor a
    // new accessible description is needed.
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleDescription(text);
    update();
}

qreal CalculatorDisplay::textScale() const
{
    // Eight pixels on either side stay free, the same inset as in paintEvent(). At a width of 216
    // there is room for 200, so a text 400 wide is drawn at 0.5.
    const qreal available = width() - 16;
    const qreal needed = QFontMetricsF(displayFont()).horizontalAdvance(m_text);
    // The needed > 0 test matters for an empty text in a widget narrower than 16: the room is
    // negative, 0 counts as wider, and without the test the division would be by zero. The floor
    // of 0.05 keeps the scale positive when there is no room at all.
    return needed > available && needed > 0 ? qMax<qreal>(0.05, available / needed) : 1.0;
}

void CalculatorDisplay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::color(0xFF000000, 0.25));
    p.drawRoundedRect(QRectF(rect()), 8, 8);

    // Scaled as a whole, right-aligned and centred vertically.
    const qreal scale = textScale();
    const QRectF inner = QRectF(rect()).adjusted(8, 0, -8, 0);
    // The origin moves to the middle of the right edge before scaling, so the text shrinks towards
    // that point and its right end stays in place.
    p.translate(inner.right(), inner.center().y());
    p.scale(scale, scale);
    p.setFont(displayFont());
    p.setPen(Theme::color(Theme::kAccent));
    const QFontMetricsF metrics(displayFont());
    const qreal w = metrics.horizontalAdvance(m_text);
    // Starting at -w ends the text at the origin. With an ascent of 18 and a descent of 6 the
    // baseline lies 6 below the centre, and the text reaches from 12 above it to 12 below.
    p.drawText(QPointF(-w, (metrics.ascent() - metrics.descent()) / 2), m_text);
}

// ---------------------------------------------------------------- CalculatorPanel

CalculatorPanel::CalculatorPanel(Calculator &calculator, QWidget *parent)
    : QFrame(parent), m_calculator(calculator), m_display(new CalculatorDisplay(this))
{
    setObjectName(QStringLiteral("calculatorPanel"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Calculator"));
    setAccessibleDescription(
        QStringLiteral("Type digits and + - * / %, Enter for the result, Backspace to correct, Delete to clear"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 5);
    layout->setSpacing(0);
    layout->addWidget(m_display);
    layout->addSpacing(10);
    for (const QStringList &row : Calculator::keyRows()) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        for (int i = 0; i < row.size(); ++i) {
            const QString &label = row[i];
            auto *key = new QPushButton(label, this);
            key->setFixedSize(kKeyWidth, kKeyHeight);
            key->setFont(Theme::font(10, QFont::Bold));
            key->setStyleSheet(keyStyle(Calculator::kindOf(label)));
            key->setFocusPolicy(Qt::NoFocus); // the panel takes the keyboard for all of them
            key->setCursor(Qt::PointingHandCursor);
            key->setAccessibleName(spokenName(label));
            // The keys take no focus themselves, so a click gives it to the panel and typing can
            // go on from there. The label is captured by value because the loop's reference does
            // not outlive the constructor.
            connect(key, &QPushButton::clicked, this, [this, label]() {
                setFocus(Qt::MouseFocusReason);
                press(label);
            });
            // keyPressEvent() finds the button to show as pressed by this label, so the strings it
            // produces have to match those of keyRows().
            m_keys.insert(label, key);
            if (i > 0)
                line->addStretch(1);
            line->addWidget(key);
        }
        layout->addLayout(line);
        layout->addSpacing(5);
    }
    // The calculator exists before the panel and may already hold a value, which a newly built
    // panel has to show.
    refresh();
}

void CalculatorPanel::refresh() { m_display->setText(m_calculator.display()); }

void CalculatorPanel::press(const QString &key)
{
    m_calculator.press(key);
    refresh();
}

void CalculatorPanel::keyPressEvent(QKeyEvent *event)
{
    const QString text = event->text();
    QString key;
    switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Equal: key = QStringLiteral("="); break;
    case Qt::Key_Asterisk:
    case Qt::Key_X: key = QStringLiteral("x"); break;
    case Qt::Key_Comma:
    case Qt::Key_Period: key = QStringLiteral("."); break;
    case Qt::Key_Plus: key = QStringLiteral("+"); break;
    case Qt::Key_Minus: key = QStringLiteral("-"); break;
    case Qt::Key_Slash: key = QStringLiteral("/"); break;
    case Qt::Key_Percent: key = QStringLiteral("%"); break;
    case Qt::Key_Delete: key = QStringLiteral("C"); break;
    case Qt::Key_Backspace:
        m_calculator.backspace();
        refresh();
        return;
    default:
        // Qt numbers the digit keys consecutively: Key_7 minus Key_0 is 7, which gives "7".
        if (event->key() >= Qt::Key_0 && event->key() <= Qt::Key_9)
            key = QString(QChar(u'0' + (event->key() - Qt::Key_0)));
        break;
    }
    // Keys without a meaning here go to the base class, which leaves them to the parent widgets.
    // Ctrl, Alt and Meta combinations go there too, so Ctrl+X is not taken for a multiplication.
    // Shift is not tested, because many keyboard layouts need it for *, + and %.
    if (key.isEmpty() || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QFrame::keyPressEvent(event);
        return;
    }
    Q_UNUSED(text);
    // The key on the panel shows the press, as if it had been clicked.
    if (QPushButton *button = m_keys.value(key)) {
        // setDown() changes only the look and emits no click, so the press() below stays the
        // single one sent to the calculator. The button comes up again after 90 ms.
        button->setDown(true);
        QPointer<QPushButton> guard(button);
        QTimer::singleShot(90, button, [guard]() {
            if (guard)
                guard->setDown(false);
        });
    }
    press(key);
}

void CalculatorPanel::focusInEvent(QFocusEvent *event)
{
    QFrame::focusInEvent(event);
    // The ring drawn in paintEvent() depends on hasFocus(), so a change of focus needs a repaint.
    update();
}

void CalculatorPanel::focusOutEvent(QFocusEvent *event)
{
    QFrame::focusOutEvent(event);
    update();
}

void CalculatorPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(hasFocus() ? QPen(Theme::color(Theme::kAccent, 0.8), 1.5) : QPen(Theme::color(0xFFFFFFFF, 0.08), 1));
    p.setBrush(Theme::color(0xFF000000, 0.12));
    // The inset is half the 1.5 pen of the focused state, so the ring lies wholly inside the
    // widget and is not cut at its edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

// ---------------------------------------------------------------- QuickActionsCard

QuickActionsCard::QuickActionsCard(Calculator &calculator, QWidget *parent)
    : DashboardCard(QStringLiteral("Quick Actions"), parent), m_panel(new CalculatorPanel(calculator, this))
{
    content()->addWidget(
        Ui::label(QStringLiteral("Signature Quick Calculator"), Theme::font(12), Theme::color(0xFFFFFFFF, 0.54), this));

    // Decorative: a light italic display face.
    QFont signatureFont = Theme::font(26, QFont::Light);
    signatureFont.setItalic(true);
    auto *signature = Ui::label(QStringLiteral("Signature"), signatureFont, Theme::color(0xFFFFFFFF, 0.7), this);
    signature->setAlignment(Qt::AlignCenter);
    content()->addWidget(signature);

    content()->addWidget(m_panel);

    m_manual = Ui::primaryButton(QStringLiteral("Manually Add Hours"), this);
    m_manual->setIcon(Theme::icon(QStringLiteral("alarm"), Qt::black));
    m_manual->setIconSize(QSize(18, 18));
    m_manual->setFixedHeight(44);
    m_manual->setAccessibleName(m_manual->text());
    content()->addWidget(m_manual);

    m_scan = Ui::outlinedButton(QStringLiteral("Scan Receipt"), this);
    m_scan->setIcon(Theme::icon(QStringLiteral("photo_camera"), Theme::color(Theme::kAccent)));
    m_scan->setIconSize(QSize(18, 18));
    m_scan->setFixedHeight(44);
    m_scan->setAccessibleName(m_scan->text());
    content()->addWidget(m_scan);

    // Never narrower than their texts, so a narrow column cannot cut them.
    for (QPushButton *button : {m_manual, m_scan}) {
        // Style sheet and font can change the size hint, so they are applied first; measured
        // earlier, the minimum could be too small for the text.
        button->ensurePolished();
        button->setMinimumWidth(button->sizeHint().width());
    }
    connect(m_manual, &QPushButton::clicked, this, &QuickActionsCard::manualHoursRequested);
    connect(m_scan, &QPushButton::clicked, this,
            [this]() { MessageBar::show(this, kScanNotice, MessageBar::Tone::accent); });
}

} // namespace tolvar
