#include "core/clock.h"

#include <QDateTime>

namespace tolvar {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz'Z'"));
}

} // namespace tolvar
