#include "accounts/rate_limiter.h"

#include "accounts/crypto.h"
#include "core/clock.h"
#include "storage/database.h"

namespace tolvar {

namespace {

qint64 windowStart(qint64 now, qint64 windowMs) { return now - now % windowMs; }

} // namespace

bool RateLimiter::hit(const std::vector<Bucket> &buckets)
{
    const qint64 now = nowMs();
    return m_database.write([&](Sql &sql) {
        bool within = true;
        for (const Bucket &bucket : buckets) {
            Query q = sql.query(QStringLiteral(
                "INSERT INTO rate_limits (bucket, window_start, hits) VALUES (?, ?, 1)"
                " ON CONFLICT (bucket, window_start) DO UPDATE SET hits = rate_limits.hits + 1 RETURNING hits"));
            q.bind(sha256Hex(bucket.key)).bind(windowStart(now, bucket.windowMs)).exec();
            if (q.next() && q.integer(0) > bucket.limit)
                within = false;
        }
        return within;
    });
}

bool RateLimiter::allows(const std::vector<Bucket> &buckets)
{
    const qint64 now = nowMs();
    return m_database.read([&](Sql &sql) {
        for (const Bucket &bucket : buckets) {
            Query q = sql.query(QStringLiteral("SELECT hits FROM rate_limits WHERE bucket = ? AND window_start = ?"));
            q.bind(sha256Hex(bucket.key)).bind(windowStart(now, bucket.windowMs)).exec();
            if (q.next() && q.integer(0) >= bucket.limit)
                return false;
        }
        return true;
    });
}

void RateLimiter::prune()
{
    m_database.write([](Sql &sql) {
        sql.query(QStringLiteral("DELETE FROM rate_limits WHERE window_start < ?")).bind(nowMs() - 2 * kDayMs).exec();
    });
}

} // namespace tolvar
