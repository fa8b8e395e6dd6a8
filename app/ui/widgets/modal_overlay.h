#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tolvar {

// An in-window modal dialog: a dimmed barrier over the whole window with the dialog card
// centred on it. A click on the barrier and Escape (the back action) close it while it is
// dismissible (or run its back action, when it has one). Keyboard focus stays inside the card
// while it is open. The card is owned by the overlay and deleted with it.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        bool dismissible = true;
        QMargins insets{24, 24, 24, 24}; // free space kept between the card and the window edges
        int maxWidth = 560;
        qreal maxHeightFraction = 0.9; // of the window height
    };

    // Opens `card` over the window of `anyWidget`.
    static ModalOverlay *open(QWidget *anyWidget, QWidget *card, Options options);
    static ModalOverlay *open(QWidget *anyWidget, QWidget *card) { return open(anyWidget, card, Options{}); }

    // Makes screen readers see only the topmost dialog of a window while one is open. Needs the
    // application object; a window whose accessible side was made before is not covered.
    static void installAccessibility();

    // The overlay that holds `widget` (walks up its parents), or nullptr.
    static ModalOverlay *enclosing(QWidget *widget);
    // The topmost open overlay of a window, or nullptr.
    static ModalOverlay *top(QWidget *anyWidget);

    QWidget *card() const { return m_card; }
    bool isDismissible() const { return m_options.dismissible; }
    void setDismissible(bool dismissible) { m_options.dismissible = dismissible; }
    // What a click on the barrier and Escape do instead of closing at once (a dialog that asks
    // before dropping what was typed).
    void setBackAction(std::function<void()> action) { m_backAction = std::move(action); }
    bool isClosing() const { return m_closing; }

public Q_SLOTS:
    // Closes the overlay (and deletes it soon after).
    void closeOverlay();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ModalOverlay(QWidget *window, QWidget *card, Options options);
    void place();
    void keepFocusInside(QWidget *focused);
    void focusFirst(Qt::FocusReason reason);
    void goBack();

    QWidget *m_card;
    Options m_options;
    QPointer<QWidget> m_previousFocus;
    std::function<void()> m_backAction;
    bool m_closing = false;
};

} // namespace tolvar
