#include "http/request_id.h"

#include <QRandomGenerator>

#include <random>

namespace tolvar {

QByteArray newRequestId()
{
    // Ids need to be distinct, not secret: a generator per thread keeps the shared one's lock
    // off the request path.
    thread_local std::mt19937_64 generator(QRandomGenerator::system()->generate64());
    return QByteArray::number(quint64(generator()), 16).rightJustified(16, '0');
}

QByteArray requestIdFor(const QByteArray &offered)
{
    if (offered.isEmpty() || offered.size() > 64)
        return newRequestId();
    for (const char c : offered) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-';
        if (!safe)
            return newRequestId();
    }
    return offered;
}

} // namespace tolvar
