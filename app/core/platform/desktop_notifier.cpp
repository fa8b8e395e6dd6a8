/*
 * Sends notifications over D-Bus and turns what comes back into signals. The call is asynchronous:
 * its reply puts the service's id into m_id, which the next notify() passes on as the one to
 * replace and which both slots compare against. A missing connection or an error reply ends in
 * unshown() instead.
 */
#include "core/platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tolvar {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString &summary, const QString &body, const Actions &actions)
{
    // Without a bus unshown() is emitted before notify() returns; after a failed call it comes
    // later, from the event loop.
    if (!m_bus.isConnected()) {
        Q_EMIT unshown(body, actions);
        return;
    }
    QStringList actionList;
    // The protocol takes one flat list in which each key is followed by its button text.
    for (const auto &[key, text] : actions)
        actionList << key << text;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tolvar-hours"));
    // Stays until answered: it is about time still being counted.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(2)));
    // A resident notification stays after a button press, so its id can still be replaced.
    hints.insert(QStringLiteral("resident"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The order and types are fixed by the Notify method; the final 0 means it does not expire.
    call << QStringLiteral("Tolvar Hours") << m_id << QStringLiteral("tolvar-hours") << summary << body
         << actionList << hints << int(0);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, body, actions](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            Q_EMIT unshown(body, actions);
            return;
        }
        m_id = reply.value();
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &key)
{
    // The service's signals can concern other applications' notifications too, and 0 means none of
    // ours is known.
    if (id == 0 || id != m_id)
        return;
    Q_EMIT actionInvoked(key);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    if (id == m_id)
        m_id = 0;
}

} // namespace tolvar
