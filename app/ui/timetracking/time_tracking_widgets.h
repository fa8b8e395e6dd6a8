#pragma once

#include "core/backend/json.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDate>
#include <QTime>

#include <functional>
#include <optional>

class QComboBox;

namespace tolvar {

// Small pieces shared by the timer screen and the two work-log dialogs.
namespace TimeTracking {

// A tappable row of a dialog: a title, an optional subtitle and a trailing symbol.
// Enter, Return and Space press it; its accessible name is what it shows.
class PickerRow : public QAbstractButton
{
    Q_OBJECT

public:
    PickerRow(const QString &iconName, const QColor &iconColor, QWidget *parent = nullptr);
    void setTexts(const QString &title, const QString &subtitle = {});
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_iconName;
    QColor m_iconColor;
    QString m_title;
    QString m_subtitle;
};

// The project dropdown of both dialogs: hint "Select Project", one item per name.
QComboBox *projectDropdown(const QStringList &names, const std::optional<QString> &selected, QWidget *parent);

// A check box whose box is filled with the accent colour when ticked.
class AccentCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit AccentCheckBox(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    static constexpr int kBox = 18;
};

// The check box "Paid Break" in the accent colour.
QCheckBox *paidBreakBox(QWidget *parent);

// A small overlay with a calendar limited to [first, last] / a time field, OK and CANCEL.
// `chosen` runs only when the user confirms, and only while `context` (the widget that asked)
// still exists, so callers need no guard of their own.
void pickDate(QWidget *context, QDate initial, QDate first, QDate last, std::function<void(QDate)> chosen);
void pickTime(QWidget *context, const QString &title, QTime initial, bool is24h, std::function<void(QTime)> chosen);

// A time of day as the rows show it: "07:05" with a 24-hour clock, "7:05 AM" otherwise.
QString timeText(QTime time, bool is24h);

} // namespace TimeTracking

} // namespace tolvar
