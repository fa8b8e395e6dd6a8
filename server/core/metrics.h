#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tolvar {

// What the storage side counts, for the whole process; a few atomic increments per event.
struct StorageCounters
{
    static constexpr int kGroupBuckets = 9; // writes per commit: 1, 2, 4 … 256
    std::atomic<std::uint64_t> groupCommits[kGroupBuckets + 1] = {};
    std::atomic<std::uint64_t> groupWrites{0};
    std::atomic<std::uint64_t> quotaRefusals{0};
    std::atomic<std::int64_t> connections{0}; // database connections open

    void countGroupCommit(std::size_t writes);
};
StorageCounters &storageCounters();

// Requests by method, route pattern and status, with their latency, in the Prometheus text
// format. Routes are known up front, so counting is an index and an atomic increment; a path
// never becomes a label (ids in paths would make a series per record).
class RequestMetrics
{
public:
    // (method, pattern) of each route, in the router's order.
    explicit RequestMetrics(std::vector<std::pair<QByteArray, QString>> routes);
    ~RequestMetrics();

    // route: the router's index, -1 when no route took the request.
    void count(int route, const QByteArray &method, int status, std::int64_t nanoseconds);
    // A request refused before it could be read whole (malformed, too slow, too large).
    void countRefused(int status);

    // A gauge read at each scrape (pools, connections).
    void addGauge(QByteArray name, QByteArray help, std::function<QList<std::pair<QByteArray, double>>()> samples);

    // The whole exposition, storage counters included.
    QByteArray render() const;

private:
    struct Slot;
    std::size_t slotOf(int route, const QByteArray &method) const;

    struct Gauge
    {
        QByteArray name;
        QByteArray help;
        std::function<QList<std::pair<QByteArray, double>>()> samples; // labels (without braces), value
    };

    std::vector<std::pair<QByteArray, QString>> m_routes;
    std::unique_ptr<Slot[]> m_slots;
    std::size_t m_slotCount = 0;
    std::vector<Gauge> m_gauges;
};

// A label value as the text format wants it: backslash, double quote and newline escaped.
QByteArray escapeLabel(const QByteArray &value);

} // namespace tolvar
