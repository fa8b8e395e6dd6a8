#pragma once

#include "ui/timetracking/finish_session_dialog.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QToolButton;

namespace tolvar {

class AppControllers;
class ProfileController;
class TimerController;

namespace TimeTracking {

// The large work-time display: a rounded frame with the digits, which shrink to fit.
class TimeBox : public QWidget
{
    Q_OBJECT

public:
    explicit TimeBox(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setOnBreak(bool onBreak);
    bool isOnBreak() const { return m_onBreak; }
    // The box width and the largest digit size, both already scaled.
    void setMetrics(int boxWidth, qreal digitPixels);
    // The digit size actually drawn (at most the largest size).
    qreal fittedPixels() const { return m_fitted; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void fit();

    QString m_text = QStringLiteral("00:00:00");
    bool m_onBreak = false;
    int m_boxWidth = 500;
    qreal m_digitPixels = 80;
    qreal m_fitted = 80;
    qsizetype m_fittedFor = -1; // text length the fit was computed for
};

} // namespace TimeTracking

// "Track Hours": the live session of the application's one TimerController, its three
// controls, the finish dialog, and the button for entries by hand. The once-a-second
// notification only updates the texts.
class TimerScreen : public QWidget
{
    Q_OBJECT

public:
    explicit TimerScreen(AppControllers &controllers, QWidget *parent = nullptr);

    // Updates what the timer and the profile show; creates and deletes no widget.
    void refresh();

    // The stop button: finishes the session and opens the finish dialog.
    void _save();

    const FinishSessionMemory &memory() const { return *m_memory; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyScale(qreal scale);
    void fitColumn();
    void placeColumn();

    AppControllers &m_controllers;
    TimerController &m_timer;
    ProfileController &m_profile;
    std::shared_ptr<FinishSessionMemory> m_memory = std::make_shared<FinishSessionMemory>();

    QWidget *m_banner;
    QWidget *m_area;
    QWidget *m_column;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_logo;
    QPixmap m_logoPixmap;
    QLabel *m_status;
    QLabel *m_breakIcon;
    QLabel *m_breakText;
    TimeTracking::TimeBox *m_timeBox;
    QToolButton *m_play;
    QToolButton *m_coffee;
    QToolButton *m_stop;
    QPushButton *m_manual;

    qreal m_scale = -1;
    int m_shownState = -1; // what the status line and the colours were last set for
};

} // namespace tolvar
