/*
 * Serves record pictures from a size-limited cache and makes the absent ones in the background. A
 * peek that misses queues a job; startNext runs a few jobs at a time, and run stores the result,
 * announces it and refills the free slot. An awaited load shares the cache and the production step
 * but bypasses the queue. Clearing raises an epoch, by which work begun earlier knows not to store
 * its result.
 */
#include "core/bookkeeping/record_images.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/bookkeeping/record_image.h"
#include "core/detached.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvar {

namespace {

// Fetches and decodes at the same time: enough for the cards on screen to fill in quickly
// without flooding the server when a long list is scrolled.
constexpr int kMaxRunning = 3;
// What the kept pictures may take, in kilobytes.
constexpr int kCacheKiB = 64 * 1024;

// Kept out of the coroutine: a lambda built inside one is destroyed twice by this compiler.
QFuture<QImage> decodeOnWorker(QThreadPool *pool, QString text, QSize within)
{
    return QtConcurrent::run(pool, [text = std::move(text), within]() { return RecordImage::decode(text, within); });
}

const char *fetchFailurePrefix(RecordImages::Kind kind)
{
    return kind == RecordImages::Kind::clientLogo ? "Client logo load failed: " : "Receipt load failed: ";
}

} // namespace

RecordImages::RecordImages(QObject *parent) : QObject(parent), m_cache(kCacheKiB)
{
    // One fewer than kMaxRunning: with three jobs at the decoding step, the third waits in the
    // pool.
    m_decoders.setMaxThreadCount(2);
}

RecordImages::~RecordImages() { m_decoders.waitForDone(); }

RecordImages::Key RecordImages::keyOf(Kind kind, const QString &id, const std::optional<QString> &stored, QSize within)
{
    // Setting the lowest bit keeps the hash of a stored text apart from 0, the mark for a fetched
    // one: 6 becomes 7, and 0 becomes 1. A changed text normally gives a new key, so the old
    // picture is not found for it.
    return Key{kind, id, within, stored ? qHash(*stored, 1) | 1 : 0};
}

RecordImages::Shown RecordImages::peek(Kind kind, const QString &id, const std::optional<QString> &stored,
                                       bool withheld, QSize within)
{
    if ((!stored || stored->isEmpty()) && !withheld)
        return Shown{State::none, {}};
    const Key key = keyOf(kind, id, stored, within);
    if (const Shown *kept = m_cache.object(key))
        return *kept;
    // A key stays pending from queueing until its job ends, so repeated peeks while a card
    // repaints add no second job.
    if (!m_pending.contains(key)) {
        m_pending.insert(key);
        m_queue.push_back(Job{key, stored, withheld});
        // Started from the event loop, never from within this call: a small picture can be
        // decoded before the caller has even noted that it waits for it, and a ready() sent
        // from in here would find nobody waiting, leaving the card blank.
        QMetaObject::invokeMethod(this, &RecordImages::startNext, Qt::QueuedConnection);
    }
    return Shown{State::loading, {}};
}

void RecordImages::startNext()
{
    while (m_running < kMaxRunning && !m_queue.empty()) {
        // Taken from the back: with A, B, C and D queued and nothing running, D, C and B start and
        // A waits.
        Job job = std::move(m_queue.back());
        m_queue.pop_back();
        // Counted before the job starts, because run may get as far as its own decrement before
        // detached returns.
        ++m_running;
        detached(run(std::move(job)), QStringLiteral("Record picture failed: "));
    }
}

QCoro::Task<> RecordImages::run(Job job)
{
    QPointer<RecordImages> self(this);
    const quint64 epoch = m_epoch;
    bool fetchFailed = false;
    const Shown shown =
        co_await produce(job.key.kind, job.key.id, job.stored, job.withheld, job.key.within, &fetchFailed);
    if (!self)
        co_return;
    // Done even for an outdated epoch: clear() leaves m_running alone, so each job must give back
    // its own slot.
    --m_running;
    if (epoch == m_epoch) {
        m_pending.remove(job.key);
        // Stored before ready() is emitted, so a view that peeks from its slot finds the result.
        keep(job.key, shown);
        if (fetchFailed)
            m_failed.insert(job.key);
        Q_EMIT ready(job.key.kind, job.key.id);
    }
    startNext();
}

QCoro::Task<RecordImages::Shown> RecordImages::load(Kind kind, QString id, std::optional<QString> stored,
                                                    bool withheld, QSize within)
{
    if ((!stored || stored->isEmpty()) && !withheld)
        co_return Shown{State::none, {}};
    const Key key = keyOf(kind, id, stored, within);
    if (const Shown *kept = m_cache.object(key))
        co_return *kept;
    QPointer<RecordImages> self(this);
    const quint64 epoch = m_epoch;
    bool fetchFailed = false;
    Shown shown = co_await produce(kind, id, std::move(stored), withheld, within, &fetchFailed);
    // A failed fetch is not stored here, so the next load tries again; the caller still receives
    // the broken state.
    if (self && epoch == m_epoch && !fetchFailed)
        keep(key, shown);
    co_return shown;
}

QCoro::Task<RecordImages::Shown> RecordImages::produce(Kind kind, QString id, std::optional<QString> stored,
                                                       bool withheld, QSize within, bool *fetchFailed)
{
    QPointer<RecordImages> self(this);
    std::optional<QString> text = std::move(stored);
    if ((!text || text->isEmpty()) && withheld) {
        try {
            text = co_await fetchText(kind, id);
        } catch (...) {
            qDebug().noquote() << QString::fromLatin1(fetchFailurePrefix(kind)) + errorText(std::current_exception());
            *fetchFailed = true;
            co_return Shown{State::broken, {}};
        }
    }
    // The object may have been destroyed during the fetch, and the decoding below needs its thread
    // pool.
    if (!self)
        co_return Shown{State::broken, {}};
    if (!text || text->isEmpty())
        co_return Shown{State::none, {}};
    QFuture<QImage> decoding = decodeOnWorker(&m_decoders, std::move(*text), within);
    QImage image = co_await decoding;
    if (image.isNull())
        co_return Shown{State::broken, {}};
    co_return Shown{State::image, std::move(image)};
}

QCoro::Task<std::optional<QString>> RecordImages::fetchText(Kind kind, QString id)
{
    ApiClient &api = ApiClient::instance();
    if (kind == Kind::clientLogo) {
        const Json record = co_await api.getClient(id);
        co_return Client::fromJson(record).logo;
    }
    const Json record = co_await api.getExpense(id);
    co_return Expense::fromJson(record).receiptUrl;
}

void RecordImages::keep(const Key &key, const Shown &shown)
{
    const qsizetype bytes = shown.image.sizeInBytes();
    // The cost is in KiB: a 400 by 300 picture at 4 bytes a pixel takes 480000 bytes and costs
    // 468. Results without a picture cost 1, so they count towards the limit too.
    m_cache.insert(key, new Shown(shown), int(qMax<qsizetype>(1, bytes / 1024)));
}

void RecordImages::forget(Kind kind, const QString &id)
{
    // Works on a copy of the keys, since entries are removed on the way; one record can have
    // several, differing in size or text.
    const QList<Key> keys = m_cache.keys();
    for (const Key &key : keys)
        if (key.kind == kind && key.id == id)
            m_cache.remove(key);
}

void RecordImages::retryFailed()
{
    // Only failed fetches are dropped; a text that could not be decoded stays broken. A key the
    // cache has already evicted is simply passed over.
    for (const Key &key : std::as_const(m_failed))
        m_cache.remove(key);
    m_failed.clear();
}

void RecordImages::clear()
{
    ++m_epoch;
    m_cache.clear();
    m_failed.clear();
    m_pending.clear();
    m_queue.clear();
}

} // namespace tolvar
