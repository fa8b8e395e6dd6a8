/*
 * Turns the process arguments into one of three runs: the release commands, a backup or restore,
 * or the server itself. Shared setup comes first (Qt application, log handler, cryptography,
 * libcurl), then the first argument picks the path, whose result becomes the exit code. The server
 * path parses the configuration, starts ServerApp and stays in the event loop until a byte sent
 * through a socket pair by the signal handler makes it quit.
 */
#include "app/command_line.h"

#include "accounts/crypto.h"
#include "app/backup_command.h"
#include "app/releases_command.h"
#include "app/server_app.h"
#include "config/server_config.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvar {

namespace {

// The signal handler writes to end 1 and the event loop reads from end 0.
int g_signalPipe[2] = {-1, -1};

// A signal can interrupt code at almost any point, so the handler only calls write, which is
// async-signal-safe, and leaves logging and quitting to the notifier.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so workers finish and connections close in order.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        qInfo() << "Stopping";
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int runCommandLine(int argc, char *argv[])
{
    // Qt's own event loop (unless the operator set QT_NO_GLIB either way): the GLib one wakes
    // several times for each request a connection answers.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Creates the event dispatcher, so QT_NO_GLIB has to be set before this line.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvar-server"));
    installLogHandler();
    if (!initCrypto() || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        qCritical() << "The cryptography or mail libraries could not start";
        return 1;
    }

    QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("releases")) {
        arguments.removeAt(1);
        return runReleasesCommand(arguments, QProcessEnvironment::systemEnvironment());
    }
    if (arguments.size() > 1 && (arguments.at(1) == QLatin1String("backup") || arguments.at(1) == QLatin1String("restore"))) {
        // takeAt also removes the word, leaving the program name and what followed it.
        const bool backingUp = arguments.takeAt(1) == QLatin1String("backup");
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        return backingUp ? runBackupCommand(arguments, environment) : runRestoreCommand(arguments, environment);
    }

    const ConfigResult parsed = parseServerArguments(arguments, QProcessEnvironment::systemEnvironment());
    if (!parsed.config) {
        std::FILE *out = parsed.exitCode == 0 ? stdout : stderr;
        std::fprintf(out, "%s\n", parsed.output.toLocal8Bit().constData());
        return parsed.exitCode;
    }

    setJsonLog(parsed.config->jsonLog);
    int code = 0;
    {
        // The enclosing block destroys the server, and with it its threads, before
        // curl_global_cleanup runs.
        ServerApp server(*parsed.config);
        QString error;
        if (!server.start(&error)) {
            qCritical().noquote() << error;
            return 1;
        }
        quitOnSignals(app);
        if (server.metricsPort() != 0) {
            // An IPv6 host needs brackets before the port: ::1 becomes [::1].
            QString host = parsed.config->metricsHost;
            if (host.contains(QLatin1Char(':')))
                host = QLatin1Char('[') + host + QLatin1Char(']');
            std::printf("tolvar-server metrics on http://%s:%u/metrics\n", host.toUtf8().constData(),
                        unsigned(server.metricsPort()));
        }
        std::printf("tolvar-server listening on %s\n", server.baseUrl().toUtf8().constData());
        // Piped output is buffered, and exec blocks until shutdown, so a supervisor would
        // otherwise not see these lines.
        std::fflush(stdout);
        code = app.exec();
    }
    curl_global_cleanup();
    return code;
}

} // namespace tolvar
