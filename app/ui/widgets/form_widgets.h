#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

class QComboBox;
class QLabel;
class QTimer;

namespace tolvar {

// Small widgets shared by every screen, styled by the theme.
namespace Ui {

// Fills `screen` with a scroll area holding one centred column at most `maxWidth` wide (and
// at least 260); returns the column, whose layout is an empty QVBoxLayout without spacing.
QWidget *scrollingColumn(QWidget *screen, int maxWidth, const QMargins &margins);

// True when `widget` is `container` or lies inside it.
inline bool isWithin(const QWidget *widget, const QWidget *container)
{
    return widget && container && (widget == container || container->isAncestorOf(widget));
}

// `text` for a button or a label with a buddy, which read "&" as a shortcut marker: every
// "&" is shown, and a screen reader hears it, as written.
inline QString literal(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// The drop-down list of `combo` opens inside the combo's window (fewer rows, scrolling) rather
// than running past its bottom edge onto the desktop.
void keepPopupInWindow(QComboBox *combo);

// A full-width (when placed so) primary button: accent background, black bold text.
QPushButton *primaryButton(const QString &text, QWidget *parent = nullptr);
// Outlined in the accent colour.
QPushButton *outlinedButton(const QString &text, QWidget *parent = nullptr);
// A flat text button in the accent colour (or the given colour).
QPushButton *textButton(const QString &text, QWidget *parent = nullptr);
// An icon button; `action` is what it does ("Delete", "Sign out") and becomes its
// accessible name and tool tip.
QToolButton *iconButton(const QString &iconName, const QColor &color, int size, const QString &action,
                        QWidget *parent = nullptr);
// A label in the given font and colour.
QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// A symbol as a label (not focusable, named for screen readers when `description` is given).
QLabel *symbol(const QString &iconName, const QColor &color, int size, const QString &description = {},
               QWidget *parent = nullptr);

} // namespace Ui

// A labelled single-line text field: the label above the field, both in one widget.
// The label is the field's accessible name.
class TextField : public QWidget
{
    Q_OBJECT

public:
    explicit TextField(const QString &label, QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString &text) { m_edit->setText(text); }
    QString labelText() const;
    void setLabelText(const QString &label); // the accessible name follows
    void setPassword(bool hidden); // characters shown as "•"
    void setHint(const QString &hint) { m_edit->setPlaceholderText(hint); }

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QLabel *m_label;
    QLineEdit *m_edit;
    QString m_labelText; // as written
};

// An on/off switch (track and thumb) in the accent colour; Space toggles it.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString &accessibleName = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A circular progress indicator (the indeterminate kind); it only animates while visible.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit BusyIndicator(int diameter = 36, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    QTimer *m_timer;
};

} // namespace tolvar
