#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

namespace tolvar {

// Desktop notifications (org.freedesktop.Notifications) with action buttons. One notification
// at a time: a new one replaces the one still shown.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    using Actions = QList<QPair<QString, QString>>; // key, button text

    explicit DesktopNotifier(QDBusConnection bus, QObject *parent = nullptr);

    // Shows the notification; unshown() follows when no notification service takes it.
    void notify(const QString &summary, const QString &body, const Actions &actions);

Q_SIGNALS:
    // A button of the current notification was pressed.
    void actionInvoked(const QString &key);
    // No notification service took it; `body` is what the user was not told.
    void unshown(const QString &body, const DesktopNotifier::Actions &actions);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    uint m_id = 0;
};

} // namespace tolvar
