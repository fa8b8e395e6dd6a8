#include "core/log.h"

#include "core/json.h"

#include <QDateTime>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tolvar {

namespace {

std::atomic<bool> g_json{false};
std::mutex g_mutex;

void write(const QByteArray &line)
{
    std::lock_guard lock(g_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const char *level = "info";
    switch (type) {
    case QtDebugMsg: level = "debug"; break;
    case QtInfoMsg: level = "info"; break;
    case QtWarningMsg: level = "warning"; break;
    case QtCriticalMsg: level = "error"; break;
    case QtFatalMsg: level = "fatal"; break;
    }
    if (g_json.load(std::memory_order_relaxed)) {
        Json line = Json::object();
        line["time"] = logTime().toStdString();
        line["level"] = level;
        line["message"] = message.toStdString();
        write(QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n');
        return;
    }
    write(logTime() + ' ' + level + ' ' + message.toUtf8() + '\n');
}

} // namespace

void installLogHandler() { qInstallMessageHandler(handler); }

void setJsonLog(bool json) { g_json.store(json, std::memory_order_relaxed); }

bool jsonLog() { return g_json.load(std::memory_order_relaxed); }

void writeLogLine(const QByteArray &line) { write(line + '\n'); }

QByteArray logTime() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8(); }

QString redactUrl(const QString &url)
{
    QUrl parsed(url);
    if (!parsed.isValid() || parsed.password().isEmpty())
        return url;
    parsed.setPassword(QStringLiteral("***"));
    return parsed.toString();
}

} // namespace tolvar
