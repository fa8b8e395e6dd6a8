/*
 * Gives the application its look and turns symbol names and the logo into images. apply() sets the
 * Fusion style, a dark palette, the default font and one style sheet, whose rules match widgets by
 * class, by object name or by the properties tolvarRole and tolvarPage. Icons are text: an engine
 * writes the symbol's name in the icon font, whose ligatures turn it into a glyph, so that font
 * must be registered before an icon is painted.
 */
#include "ui/widgets/theme.h"

#include "ui/widgets/modal_overlay.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

namespace tolvar {

namespace Theme {
namespace {

// Keeps only a name and a colour and draws the glyph anew at the size asked for. pixmap() goes
// through paint(), so both give the same picture.
class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString name, QColor color) : m_name(std::move(name)), m_color(std::move(color)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor c = m_color;
        // Scales the colour's own alpha: an opaque colour drops to 0.38, a half-transparent one to
        // 0.19. The other modes, and the on/off state, change nothing.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38);
        QFont f(iconFamily());
        // The shorter side sets the glyph size, so in a rectangle of 40 by 24 it is 24 pixels high
        // and centred.
        f.setPixelSize(qMin(rect.width(), rect.height()));
        // The painter belongs to the caller, who must get its font, pen and hints back unchanged.
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setFont(f);
        painter->setPen(c);
        painter->drawText(rect, Qt::AlignCenter, m_name);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        // A new QPixmap holds undefined pixels, which would show around the glyph.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }

    // QIcon calls this when a shared icon has to be detached; the new engine belongs to that copy.
    QIconEngine *clone() const override { return new GlyphIconEngine(m_name, m_color); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

QString css(QRgb rgb, qreal opacity)
{
    const QColor c = color(rgb, opacity);
    // Alpha is written as 0 to 255, not as a fraction, the same form as the literal rgba(255, 255,
    // 255, 97) in the style sheet, where 97 / 255 is about 0.38.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString logoPath()
{
    // Read once, at the first call; a later change of the variable has no effect. Unset and empty
    // both mean the bundled logo.
    static const QString overridden = qEnvironmentVariable("TOLVAR_LOGO_PATH");
    return overridden.isEmpty() ? QStringLiteral(":/assets/logo.png") : overridden;
}

QPixmap logo(int height)
{
    QImageReader reader(logoPath());
    if (reader.fileName() == QLatin1String(":/assets/logo.png")) {
        // Qt reads PNG itself; left to guess, the reader first loads every image-format plugin
        // to ask whether one of them wants the file, at start-up before the first frame.
        reader.setFormat("png");
        reader.setAutoDetectImageFormat(false);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // The width follows the proportions: an image of 400 by 200 asked for at height 50 becomes 100
    // by 50.
    return QPixmap::fromImage(image.scaledToHeight(height, Qt::SmoothTransformation));
}

// The QIcon takes ownership of the engine.
QIcon icon(const QString &name, const QColor &color) { return QIcon(new GlyphIconEngine(name, color)); }

QPixmap iconPixmap(const QString &name, const QColor &color, int size)
{
    return icon(name, color).pixmap(size, size);
}

void apply(QApplication &app, Fonts fonts)
{
    if (fonts == Fonts::now)
        loadFonts();
    // Fusion draws from the palette instead of the platform's native theme, so the colours below
    // take effect on each platform. The application owns the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    QPalette p;
    const QColor window = color(kWindow);
    const QColor card = color(kCard);
    const QColor text = QColor(Qt::white);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, color(kField));
    p.setColor(QPalette::AlternateBase, card);
    p.setColor(QPalette::ToolTipBase, card);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, color(0xFFFFFFFF, 0.38));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, card);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, color(kRedAccent));
    p.setColor(QPalette::Highlight, color(kAccent));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, color(kAccent));
    p.setColor(QPalette::Light, color(0xFFFFFFFF, 0.12));
    p.setColor(QPalette::Midlight, color(0xFFFFFFFF, 0.08));
    p.setColor(QPalette::Mid, color(0xFF000000, 0.3));
    p.setColor(QPalette::Dark, color(0xFF000000, 0.5));
    p.setColor(QPalette::Shadow, Qt::black);
    // The calls above name no colour group and so set the active, inactive and disabled colours
    // alike; this loop must follow them, or they would overwrite the dimmed text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, color(0xFFFFFFFF, 0.38));
    app.setPalette(p);
    app.setFont(font(14));

    const QString accent = css(kAccent);
    // The placeholders follow the argument order: %1 window, %2 card, %3 accent, %4 field, %5
    // faint borders, %6 accent at 20 %, %7 the primary button's hover fill, %8 accent at 40 % for
    // disabled buttons. An argument inserted in the middle renumbers those after it. Rules of
    // equal weight are settled by order, so :disabled stands after :hover. Property selectors are
    // matched when a widget is polished: a tolvarRole changed later shows only after the widget is
    // polished again.
    app.setStyleSheet(QStringLiteral(R"(
QWidget#TolvarRoot, QWidget[tolvarPage="true"] { background: %1; }
QToolTip { color: white; background: %2; border: 1px solid %3; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit {
  background: %4; color: white; border: 1px solid %5; border-radius: 6px; padding: 8px 10px;
  selection-background-color: %3; selection-color: black;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border: 1px solid %3; }
QLineEdit { lineedit-password-character: 8226; }
QLineEdit:disabled, QComboBox:disabled { color: rgba(255, 255, 255, 97); background: transparent;
  border: 1px dashed rgba(255, 255, 255, 60); }
QComboBox { padding-right: 30px; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 28px;
  border: none; background: transparent; }
QComboBox::down-arrow { image: url(:/assets/expand_more.png); width: 20px; height: 20px; }
QComboBox QAbstractItemView { background: %2; color: white; border: 1px solid %5; padding: 4px;
  selection-background-color: %6; }
QPushButton[tolvarRole="primary"] {
  background: %3; color: black; font-weight: bold; border: none; border-radius: 8px; padding: 12px 18px;
}
QPushButton[tolvarRole="primary"]:hover { background: %7; }
QPushButton[tolvarRole="primary"]:focus { border: 2px solid white; }
QPushButton[tolvarRole="primary"]:disabled { background: %8; color: rgba(0, 0, 0, 140); }
QPushButton[tolvarRole="outlined"] {
  background: transparent; color: %3; font-weight: bold; border: 1px solid %3; border-radius: 8px; padding: 12px 18px;
}
QPushButton[tolvarRole="outlined"]:hover { background: %6; }
QPushButton[tolvarRole="outlined"]:disabled { color: %8; border: 1px solid %8; }
QPushButton[tolvarRole="text"] { background: transparent; color: %3; border: none; padding: 6px 8px; }
QPushButton[tolvarRole="text"]:hover { text-decoration: underline; }
QPushButton[tolvarRole="text"]:focus { border: 1px dotted %3; }
QToolButton[tolvarRole="icon"] { background: transparent; border: none; border-radius: 6px; padding: 4px; }
QToolButton[tolvarRole="icon"]:hover { background: rgba(255, 255, 255, 20); }
QToolButton[tolvarRole="icon"]:focus { border: 1px solid %3; }
QCheckBox { color: white; spacing: 8px; }
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }
QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 70); border-radius: 4px; min-width: 24px; }
QListView { background: transparent; border: none; outline: none; }
QProgressBar { background: %5; border: none; border-radius: 3px; height: 6px; text-align: center; }
QProgressBar::chunk { background: %3; border-radius: 3px; }
)")
                           .arg(css(kWindow), css(kCard), accent, css(kField), css(0xFFFFFFFF, 0.12),
                                css(kAccent, 0.2), css(0xFFE09C70), css(kAccent, 0.4)));
    // Qt keeps an accessible interface once it has made one, so this has to run before a screen
    // reader first asks about a window.
    ModalOverlay::installAccessibility();
}

} // namespace Theme

} // namespace tolvar
