#pragma once

#include "core/bookkeeping/records.h"

#include <QCache>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <optional>
#include <vector>

namespace tolvar {

// The pictures of bookkeeping records as the screens show them: a client's logo, an expense's
// receipt. Each is decoded on a worker at the size it is shown (never on the calling thread)
// and kept by record and size, so a card scrolled back into view or a dialog opened again
// shows it at once. A record that came from its list without its image is fetched on its own
// first (GET /clients/{id}, /expenses/{id}). Only a bounded amount of pictures is kept.
class RecordImages : public QObject
{
    Q_OBJECT

public:
    enum class Kind { clientLogo, expenseReceipt };
    // loading: not decoded yet; none: the record has no picture after all; broken: the text is
    // not base64 or not a picture the app shows, or the record could not be fetched.
    enum class State { loading, none, image, broken };
    Q_ENUM(Kind)
    Q_ENUM(State)

    struct Shown
    {
        State state = State::loading;
        QImage image;
    };

    explicit RecordImages(QObject *parent = nullptr);
    ~RecordImages() override;

    // What to show now for a record's picture decoded within `within`: the picture when it is
    // ready; otherwise `loading`, and the work starts in the background (once), after which
    // ready() is emitted. `stored` is the record's image text when it came with one;
    // `withheld` says the backend holds one the record came without.
    Shown peek(Kind kind, const QString &id, const std::optional<QString> &stored, bool withheld, QSize within);

    // The same picture, awaited.
    QCoro::Task<Shown> load(Kind kind, QString id, std::optional<QString> stored, bool withheld, QSize within);

    // The record's image text as the backend holds it, fetched with the one record; none when
    // it has none. Throws what ApiClient throws.
    QCoro::Task<std::optional<QString>> fetchText(Kind kind, QString id);

    // The record changed or is gone: its pictures are made afresh when next asked for.
    void forget(Kind kind, const QString &id);
    // A reload: pictures that could not be fetched are tried again when next asked for.
    void retryFailed();
    // The account ended: nothing of it is kept, and work still running for it is dropped.
    void clear();

Q_SIGNALS:
    void ready(RecordImages::Kind kind, const QString &id);

private:
    struct Key
    {
        Kind kind;
        QString id;
        QSize within;
        size_t text; // a hash of the stored text; 0 when it is fetched
        bool operator==(const Key &) const = default;
        friend size_t qHash(const Key &k, size_t seed = 0)
        {
            return qHashMulti(seed, int(k.kind), k.id, k.within.width(), k.within.height(), k.text);
        }
    };
    struct Job
    {
        Key key;
        std::optional<QString> stored;
        bool withheld;
    };

    static Key keyOf(Kind kind, const QString &id, const std::optional<QString> &stored, QSize within);
    void startNext();
    QCoro::Task<> run(Job job);
    QCoro::Task<Shown> produce(Kind kind, QString id, std::optional<QString> stored, bool withheld, QSize within,
                               bool *fetchFailed);
    void keep(const Key &key, const Shown &shown);

    QThreadPool m_decoders;
    QCache<Key, Shown> m_cache;
    QSet<Key> m_pending;
    QSet<Key> m_failed;
    std::vector<Job> m_queue; // the newest request first: it is what is on screen now
    int m_running = 0;
    quint64 m_epoch = 0;
};

} // namespace tolvar
