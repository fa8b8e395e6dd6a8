#pragma once

#include <QString>

#include <vector>

namespace tolvar {

class Database;

// Counters in fixed time windows, kept in the database so every instance behind a load
// balancer sees the same counts.
class RateLimiter
{
public:
    struct Bucket
    {
        QString key; // e.g. "login-email:<address>"; stored only as a hash
        int limit;
        qint64 windowMs;
    };

    explicit RateLimiter(Database &database) : m_database(database) {}

    // Counts one attempt in every bucket; false when any of them is now over its limit.
    bool hit(const std::vector<Bucket> &buckets);
    // Counts one attempt in every bucket when all of them still have room, in one step, so
    // simultaneous attempts cannot pass the limit together; false (and nothing counted) when
    // one is full. `now` names the windows; giveBack() with the same value uncounts it.
    bool take(const std::vector<Bucket> &buckets, qint64 now);
    void giveBack(const std::vector<Bucket> &buckets, qint64 now);
    // Drops windows that ended long ago.
    void prune();

private:
    Database &m_database;
};

} // namespace tolvar
