#include "accounts/rate_limiter.h"

#include "accounts/crypto.h"
#include "core/clock.h"
#include "storage/database.h"

namespace tolvar {

namespace {

qint64 windowStart(qint64 now, qint64 windowMs) { return now - now % windowMs; }

// Adds one attempt to the bucket's current window and returns the window's count. The upsert
// locks the counter row until the end of the transaction.
qint64 count(Sql &sql, const RateLimiter::Bucket &bucket, qint64 now)
{
    Query q = sql.query(QStringLiteral(
        "INSERT INTO rate_limits (bucket, window_start, hits) VALUES (?, ?, 1)"
        " ON CONFLICT (bucket, window_start) DO UPDATE SET hits = rate_limits.hits + 1 RETURNING hits"));
    q.bind(sha256Hex(bucket.key)).bind(windowStart(now, bucket.windowMs)).exec();
    return q.next() ? q.integer(0) : 0;
}

} // namespace

bool RateLimiter::hit(const std::vector<Bucket> &buckets)
{
    const qint64 now = nowMs();
    return m_database.write([&](Sql &sql) {
        bool within = true;
        for (const Bucket &bucket : buckets) {
            if (count(sql, bucket, now) > bucket.limit)
                within = false;
        }
        return within;
    });
}

namespace {

// Thrown inside the transaction to undo the counts of an attempt that found a bucket full.
struct BucketFull
{
};

} // namespace

bool RateLimiter::take(const std::vector<Bucket> &buckets, qint64 now)
{
    try {
        m_database.write([&](Sql &sql) {
            // A second attempt at the same time sees this one's count or waits for it to be undone.
            for (const Bucket &bucket : buckets) {
                if (count(sql, bucket, now) > bucket.limit)
                    throw BucketFull();
            }
        });
    } catch (const BucketFull &) {
        return false;
    }
    return true;
}

void RateLimiter::giveBack(const std::vector<Bucket> &buckets, qint64 now)
{
    m_database.write([&](Sql &sql) {
        for (const Bucket &bucket : buckets) {
            sql.query(QStringLiteral("UPDATE rate_limits SET hits = hits - 1 WHERE bucket = ? AND window_start = ? AND hits > 0"))
                .bind(sha256Hex(bucket.key))
                .bind(windowStart(now, bucket.windowMs))
                .exec();
        }
    });
}

void RateLimiter::prune()
{
    m_database.write([](Sql &sql) {
        sql.query(QStringLiteral("DELETE FROM rate_limits WHERE window_start < ?")).bind(nowMs() - 2 * kDayMs).exec();
    });
}

} // namespace tolvar
