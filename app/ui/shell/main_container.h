#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tolvar {

class AppControllers;
class AuthController;

// One tile of the navigation bar: a symbol above a small label.
class NavButton : public QAbstractButton
{
    Q_OBJECT

public:
    NavButton(int index, const QString &label, const QString &symbol, QWidget *parent = nullptr);

    int index() const { return m_index; }
    QString label() const { return m_label; }
    // Selected: accent symbol and bold label on an accent tint; the tint fades in and out.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    qreal tintProgress() const { return m_tint; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int m_index;
    QString m_label;
    QString m_symbol;
    bool m_selected = false;
    bool m_hovered = false;
    bool m_focusFromKeyboard = false;
    bool m_clicking = false; // the state flips because of a click
    qreal m_tint = 0;
    QVariantAnimation *m_animation;
};

// The floating panel that holds the four tiles.
class NavBar : public QWidget
{
    Q_OBJECT

public:
    explicit NavBar(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The whole-window screen of a signed-in user: one destination at a time and a floating
// navigation bar over the lower part of it. Only the selected destination's screen exists.
class MainContainer : public QWidget
{
    Q_OBJECT

public:
    MainContainer(AppControllers &controllers, AuthController &auth, QWidget *parent = nullptr);
    ~MainContainer() override;

    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);

    QWidget *currentScreen() const { return m_screen; }
    NavBar *navigationBar() const { return m_bar; }
    const QList<NavButton *> &navButtons() const { return m_buttons; }

    // The check for a newer release, started once after the first frame; never fails.
    QCoro::Task<> checkUpdate();

Q_SIGNALS:
    void selectedIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    NavButton *_buildNavButton(int index, const QString &label, const QString &symbol);
    void _showSelected();
    void _afterFirstFrame();
    void _placeChildren();

    AppControllers &m_controllers;
    AuthController &m_auth;
    int m_selectedIndex = 0;
    QPointer<QWidget> m_screen;
    NavBar *m_bar;
    QList<NavButton *> m_buttons;
    bool m_firstFrameSeen = false;
};

} // namespace tolvar
