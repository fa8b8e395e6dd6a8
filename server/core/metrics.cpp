#include "core/metrics.h"

#include <array>
#include <cmath>

namespace tolvar {

namespace {

// Latency bounds in nanoseconds, and as the "le" labels show them.
constexpr std::array<std::int64_t, 14> kLatencyBounds = {500'000,     1'000'000,   2'500'000,     5'000'000,
                                                         10'000'000,  25'000'000,  50'000'000,    100'000'000,
                                                         250'000'000, 500'000'000, 1'000'000'000, 2'500'000'000,
                                                         5'000'000'000, 10'000'000'000};
constexpr const char *kLatencyLabels[] = {"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05",
                                          "0.1",    "0.25",  "0.5",    "1",     "2.5",  "5",     "10"};

// Requests that no route took are counted by method from a closed set, never the client's text.
constexpr const char *kMethods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "other"};
constexpr std::size_t kMethodCount = std::size(kMethods);

constexpr int kMinStatus = 100;
constexpr int kStatusCount = 500; // 100 … 599

QByteArray number(double value)
{
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value))
        return "NaN";
    return QByteArray::number(value, 'g', 17);
}

void family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

} // namespace

struct RequestMetrics::Slot
{
    std::atomic<std::uint64_t> statuses[kStatusCount] = {};
    std::atomic<std::uint64_t> buckets[kLatencyBounds.size() + 1] = {};
    std::atomic<std::uint64_t> nanoseconds{0};
};

void StorageCounters::countGroupCommit(std::size_t writes)
{
    int bucket = 0;
    while (bucket < kGroupBuckets && writes > (std::size_t(1) << bucket))
        ++bucket;
    groupCommits[bucket].fetch_add(1, std::memory_order_relaxed);
    groupWrites.fetch_add(writes, std::memory_order_relaxed);
}

StorageCounters &storageCounters()
{
    static StorageCounters counters;
    return counters;
}

QByteArray escapeLabel(const QByteArray &value)
{
    QByteArray out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

RequestMetrics::RequestMetrics(std::vector<std::pair<QByteArray, QString>> routes)
    : m_routes(std::move(routes)),
      // The routes, then "no route" per method, then the requests refused before routing.
      m_slots(new Slot[m_routes.size() + kMethodCount + 1]), m_slotCount(m_routes.size() + kMethodCount + 1)
{
}

RequestMetrics::~RequestMetrics() = default;

std::size_t RequestMetrics::slotOf(int route, const QByteArray &method) const
{
    if (route >= 0 && std::size_t(route) < m_routes.size())
        return std::size_t(route);
    std::size_t index = kMethodCount - 1;
    for (std::size_t i = 0; i + 1 < kMethodCount; ++i) {
        if (method == kMethods[i]) {
            index = i;
            break;
        }
    }
    return m_routes.size() + index;
}

void RequestMetrics::count(int route, const QByteArray &method, int status, std::int64_t nanoseconds)
{
    Slot &slot = m_slots[slotOf(route, method)];
    if (status >= kMinStatus && status < kMinStatus + kStatusCount)
        slot.statuses[status - kMinStatus].fetch_add(1, std::memory_order_relaxed);
    std::size_t bucket = 0;
    while (bucket < kLatencyBounds.size() && nanoseconds > kLatencyBounds[bucket])
        ++bucket;
    slot.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    slot.nanoseconds.fetch_add(std::uint64_t(std::max<std::int64_t>(0, nanoseconds)), std::memory_order_relaxed);
}

void RequestMetrics::countRefused(int status)
{
    if (status >= kMinStatus && status < kMinStatus + kStatusCount)
        m_slots[m_slotCount - 1].statuses[status - kMinStatus].fetch_add(1, std::memory_order_relaxed);
}

void RequestMetrics::addGauge(QByteArray name, QByteArray help,
                              std::function<QList<std::pair<QByteArray, double>>()> samples)
{
    m_gauges.push_back(Gauge{std::move(name), std::move(help), std::move(samples)});
}

QByteArray RequestMetrics::render() const
{
    auto labelsOf = [&](std::size_t slot) -> QByteArray {
        if (slot < m_routes.size())
            return "method=\"" + escapeLabel(m_routes[slot].first) + "\",route=\""
                + escapeLabel(m_routes[slot].second.toUtf8()) + '"';
        if (slot == m_slotCount - 1)
            return "method=\"other\",route=\"unread\"";
        return QByteArray("method=\"") + kMethods[slot - m_routes.size()] + "\",route=\"unmatched\"";
    };

    QByteArray out;
    out.reserve(16 * 1024);
    family(out, "tolvar_http_requests_total", "counter",
           "Requests answered, by method, route pattern and status (route \"unmatched\": no route took it; "
           "\"unread\": refused before it was read whole).");
    for (std::size_t s = 0; s < m_slotCount; ++s) {
        const QByteArray labels = labelsOf(s);
        for (int i = 0; i < kStatusCount; ++i) {
            const std::uint64_t n = m_slots[s].statuses[i].load(std::memory_order_relaxed);
            if (n > 0)
                out += "tolvar_http_requests_total{" + labels + ",status=\"" + QByteArray::number(kMinStatus + i)
                    + "\"} " + QByteArray::number(n) + '\n';
        }
    }

    family(out, "tolvar_http_request_duration_seconds", "histogram",
           "Time from a request's arrival to its reply, by method and route pattern.");
    for (std::size_t s = 0; s + 1 < m_slotCount; ++s) {
        const Slot &slot = m_slots[s];
        std::uint64_t counts[kLatencyBounds.size() + 1];
        std::uint64_t total = 0;
        for (std::size_t b = 0; b <= kLatencyBounds.size(); ++b) {
            counts[b] = slot.buckets[b].load(std::memory_order_relaxed);
            total += counts[b];
        }
        if (total == 0)
            continue;
        const QByteArray labels = labelsOf(s);
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kLatencyBounds.size(); ++b) {
            cumulative += counts[b];
            out += "tolvar_http_request_duration_seconds_bucket{" + labels + ",le=\"" + kLatencyLabels[b] + "\"} "
                + QByteArray::number(cumulative) + '\n';
        }
        out += "tolvar_http_request_duration_seconds_bucket{" + labels + ",le=\"+Inf\"} " + QByteArray::number(total) + '\n';
        out += "tolvar_http_request_duration_seconds_sum{" + labels + "} "
            + number(double(slot.nanoseconds.load(std::memory_order_relaxed)) / 1e9) + '\n';
        out += "tolvar_http_request_duration_seconds_count{" + labels + "} " + QByteArray::number(total) + '\n';
    }

    const StorageCounters &storage = storageCounters();
    family(out, "tolvar_db_group_commit_writes", "histogram",
           "Writes taken into one commit (one disk sync each).");
    {
        std::uint64_t cumulative = 0;
        for (int b = 0; b < StorageCounters::kGroupBuckets; ++b) {
            cumulative += storage.groupCommits[b].load(std::memory_order_relaxed);
            out += "tolvar_db_group_commit_writes_bucket{le=\"" + QByteArray::number(1 << b) + "\"} "
                + QByteArray::number(cumulative) + '\n';
        }
        cumulative += storage.groupCommits[StorageCounters::kGroupBuckets].load(std::memory_order_relaxed);
        out += "tolvar_db_group_commit_writes_bucket{le=\"+Inf\"} " + QByteArray::number(cumulative) + '\n';
        out += "tolvar_db_group_commit_writes_sum " + QByteArray::number(storage.groupWrites.load(std::memory_order_relaxed)) + '\n';
        out += "tolvar_db_group_commit_writes_count " + QByteArray::number(cumulative) + '\n';
    }
    family(out, "tolvar_db_connections", "gauge", "Database connections this process holds open.");
    out += "tolvar_db_connections " + QByteArray::number(storage.connections.load(std::memory_order_relaxed)) + '\n';
    family(out, "tolvar_storage_quota_refusals_total", "counter",
           "Writes refused because they would take a user above the storage quota.");
    out += "tolvar_storage_quota_refusals_total " + QByteArray::number(storage.quotaRefusals.load(std::memory_order_relaxed))
        + '\n';

    for (const Gauge &gauge : m_gauges) {
        family(out, gauge.name.constData(), "gauge", gauge.help.constData());
        for (const auto &[labels, value] : gauge.samples())
            out += gauge.name + (labels.isEmpty() ? QByteArray() : '{' + labels + '}') + ' ' + number(value) + '\n';
    }
    return out;
}

} // namespace tolvar
