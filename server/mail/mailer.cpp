/*
 * Sends mails in one of two ways, chosen by the configuration: as files in an outbox folder, or
 * over SMTP. The outbox writes within send() itself. The SMTP mailer only queues there, and its
 * one thread takes mails off the queue in order, renders and uploads them and retries failures.
 * The queue and the stop flag are shared between the threads under the mutex; the other fields are
 * set before the thread starts and only read afterwards.
 */
#include "mail/mailer.h"

#include "config/server_config.h"
#include "core/clock.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <cerrno>
#include <unistd.h>

namespace tolvar {

namespace {

// Each mail is one file; it appears under its final name only when complete.
class OutboxMailer final : public Mailer
{
public:
    OutboxMailer(QString dir, QString from) : m_dir(std::move(dir)), m_from(std::move(from))
    {
        QDir().mkpath(m_dir);
        // Only the server's own user may enter the folder, since the mails in it are readable
        // text.
        QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString describe() const override { return QStringLiteral("outbox %1").arg(QDir(m_dir).absolutePath()); }

    void send(const MailMessage &message) override
    {
        // One reading of the clock serves both the Date header and the file name.
        const qint64 now = nowMs();
        const QByteArray bytes = renderMessage(message, m_from, now);
        // The temporary file lies in the same folder because a hard link cannot cross file
        // systems. It is removed when this object goes out of scope; a mail that was linked keeps
        // its data under the final name.
        QTemporaryFile temp(m_dir + QStringLiteral("/.mail-XXXXXX"));
        if (!temp.open() || temp.write(bytes) != bytes.size() || !temp.flush()) {
            // Neither the address nor the subject: both may be a user's own words.
            qWarning().noquote() << "A mail could not be written to the outbox:" << temp.errorString();
            return;
        }
        ::fsync(temp.handle());
        const QString stamp = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC).toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
        // link() refuses an existing name, so several servers sharing the folder never overwrite.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // Gives names like "20250307T140509123Z-1.eml". The counter grows with each attempt,
            // so a name taken by another server leads to the next number.
            const QString name = QStringLiteral("%1/%2-%3.eml").arg(m_dir, stamp).arg(s_counter.fetch_add(1) + 1);
            if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(name).constData()) == 0) {
                qInfo().noquote() << "Mail written to" << name;
                return;
            }
            // Only a taken name is worth another try; other errors would come back each time.
            if (errno != EEXIST)
                break;
        }
        qWarning().noquote() << "A mail could not be placed in the outbox";
    }

private:
    QString m_dir;
    QString m_from;
    // Shared by all outbox mailers in the process, so two mails of the same millisecond get
    // different names.
    static std::atomic<int> s_counter;
};

std::atomic<int> OutboxMailer::s_counter{0};

// Delivery through libcurl on a thread of its own, so a slow mail server delays no reply (and the
// reply time tells nothing about whether an account exists).
class SmtpMailer final : public Mailer
{
public:
    SmtpMailer(QString url, QString from) : m_url(std::move(url)), m_from(std::move(from))
    {
        const QUrl parsed(m_url);
        // Built from scheme, host and port alone, so a user name or password in the URL never
        // reaches the log.
        m_safeDescription = QStringLiteral("SMTP %1://%2:%3")
                                .arg(parsed.scheme(), parsed.host())
                                .arg(parsed.port(parsed.scheme() == QLatin1String("smtps") ? 465 : 25));
        QHostAddress host;
        m_loopback = parsed.host() == QLatin1String("localhost")
            || (host.setAddress(parsed.host()) && host.isLoopback());
        // Must stay last: the thread reads the fields set above without a lock.
        m_thread = std::thread([this] { run(); });
    }

    ~SmtpMailer() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        // Blocks until the queue is empty. Mails still waiting get one attempt each, and each
        // attempt may take up to the 60 second timeout.
        m_thread.join();
    }

    QString describe() const override { return m_safeDescription; }

    void send(const MailMessage &message) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(message);
        }
        m_wake.notify_all();
    }

private:
    struct Upload
    {
        QByteArray data;
        qsizetype offset = 0;
    };

    // libcurl calls this until it returns 0, which ends the mail. With 100000 bytes and room for
    // 65536, the calls return 65536, 34464 and then 0.
    static size_t readChunk(char *buffer, size_t size, size_t count, void *user)
    {
        auto *upload = static_cast<Upload *>(user);
        const size_t room = size * count;
        const size_t left = size_t(upload->data.size() - upload->offset);
        const size_t n = std::min(room, left);
        memcpy(buffer, upload->data.constData() + upload->offset, n);
        upload->offset += qsizetype(n);
        return n;
    }

    bool deliver(const MailMessage &message, QString *error)
    {
        CURL *curl = curl_easy_init();
        if (!curl) {
            *error = QStringLiteral("libcurl could not start");
            return false;
        }
        // Rendered anew for each attempt, so a retry carries the current time and a new
        // Message-ID. It must live until the transfer ends because libcurl reads from it through
        // the pointer.
        Upload upload{renderMessage(message, m_from, nowMs())};
        const QByteArray url = m_url.toUtf8();
        const QByteArray from = "<" + bareAddress(m_from).toUtf8() + ">";
        // Unlike the sender, the recipient is used as given, so it must be a bare address without
        // a display name.
        const QByteArray to = "<" + message.to.toUtf8() + ">";
        curl_slist *recipients = curl_slist_append(nullptr, to.constData());
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        // Credentials travel only over TLS; a relay on this machine may speak plain SMTP.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(m_loopback ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpMailer::readChunk);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // Keeps libcurl from using signals for its timeouts, which would not suit a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        const CURLcode rc = curl_easy_perform(curl);
        // libcurl does not copy the recipient list, so it may be freed only after the transfer.
        curl_slist_free_all(recipients);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            *error = QString::fromUtf8(curl_easy_strerror(rc));
            return false;
        }
        return true;
    }

    void run()
    {
        for (;;) {
            MailMessage message;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_queue.empty())
                    return; // stopping and nothing left to send
                // Taken off the queue before delivery, so the lock is free and send() never waits
                // for the network.
                message = m_queue.front();
                m_queue.pop_front();
            }
            QString error;
            bool sent = false;
            for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
                if (attempt > 0) {
                    std::unique_lock lock(m_mutex);
                    // Pauses 5 seconds before the second attempt and 10 before the third. A new
                    // mail does not cut the pause short, but a stop does and gives up the
                    // remaining attempts.
                    if (m_wake.wait_for(lock, std::chrono::seconds(5 * attempt), [this] { return m_stop; }))
                        break;
                }
                sent = deliver(message, &error);
            }
            if (sent)
                qInfo().noquote() << "Mail sent via" << m_safeDescription;
            else
                qWarning().noquote() << "A mail could not be sent via" << m_safeDescription << "-" << error;
        }
    }

    QString m_url;
    QString m_from;
    QString m_safeDescription;
    bool m_loopback = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<MailMessage> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<Mailer> makeMailer(const ServerConfig &config)
{
    // The mailer keeps its own copies of the settings, so the configuration need not outlive it.
    if (!config.mailOutbox.isEmpty())
        return std::make_unique<OutboxMailer>(config.mailOutbox, config.mailFrom);
    return std::make_unique<SmtpMailer>(config.smtpUrl, config.mailFrom);
}

} // namespace tolvar
