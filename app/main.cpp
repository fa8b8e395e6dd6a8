#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/backend/backend_config.h"
#include "core/build_info.h"
#include "core/detached.h"
#include "core/platform/clock.h"
#include "core/platform/folder_print_share.h"
#include "ui/platform/file_dialog_picker.h"
#include "ui/platform/pdf_preview_service.h"
#include "core/platform/keychain_token_storage.h"
#include "core/platform/memory_policy.h"
#include "core/platform/platform_services.h"
#include "core/platform/process_launcher.h"
#include "core/platform/settings_preference_store.h"
#include "core/platform/url_opener.h"
#include "core/session/auth_controller.h"
#include "core/session/deep_links.h"
#include "core/timetracking/session_store.h"
#include "ui/shell/timer_commands.h"
#include "ui/shell/tolvar_suite_app.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tolvar {

namespace {

// What lives as long as the process; destroyed before the QApplication, window first.
struct Process
{
    std::optional<QString> cliBaseUrl;
    std::optional<QString> cliCaFile;
    std::optional<QUrl> startLink;
    std::unique_ptr<DeepLinks> links;
    std::unique_ptr<AuthController> auth;
    std::unique_ptr<TolvarSuiteApp> window;
};

// A link may carry a password-reset token, and other users can read a process's command
// line (ps). Once read, it is overwritten in place, as database clients do with passwords.
void hideArgument(int argc, char **argv, const QString &value)
{
    const QByteArray encoded = value.toLocal8Bit();
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && encoded == argv[i])
            std::memset(argv[i], 'x', std::strlen(argv[i]));
    }
}

#ifdef Q_OS_UNIX
int g_termPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    (void)::write(g_termPipe[1], &byte, 1);
}

// A desktop session that ends, or a system shutting down, sends SIGTERM: the app ends as after
// a quit, without a question, so a running session is kept for the next start.
void endOnTerminate(QCoreApplication &app)
{
    if (::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, []() {
        char byte = 0;
        while (::read(g_termPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}
#endif

// Start-up begins before the event loop runs (see main()), and an exit asked for before the
// loop starts would be forgotten by it: the exit waits in the loop's queue instead.
void endWith(int code)
{
    QMetaObject::invokeMethod(qApp, [code]() { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

void refuseToStart(const QString &message)
{
    std::fprintf(stderr, "tolvar-hours: %s\n", qPrintable(message));
    // Started from a desktop entry nobody reads standard error, so say it in a window too.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        endWith(2);
        return;
    }
    Style::loadFonts();
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Tolvar Hours"),
                                QStringLiteral("Tolvar Hours cannot start."), QMessageBox::Close);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, qApp, []() { endWith(2); });
    box->open();
}

QCoro::Task<> start(Process &process)
{
    // Only one window per user: a later start hands its link to the running one.
    QString socketProblem;
    const QString socketName = DeepLinks::defaultServerName(&socketProblem);
    if (!socketProblem.isEmpty())
        qWarning().noquote() << "Deep links:" << socketProblem << "-"
                             << (socketName.isEmpty() ? QStringLiteral("starting on its own") : QStringLiteral("using ") + socketName);
    process.links = std::make_unique<DeepLinks>(process.startLink, socketName);
    switch (co_await process.links->claim()) {
    case DeepLinks::Claim::primary: break;
    case DeepLinks::Claim::handedOver: endWith(0); co_return;
    case DeepLinks::Claim::noAnswer:
        std::fprintf(stderr, "tolvar-hours: Tolvar Hours is already running but does not answer\n");
        endWith(1);
        co_return;
    }

    auto preferences = std::make_shared<SettingsPreferenceStore>();
    const BackendConfigResult config = resolveBackendConfig(process.cliBaseUrl, process.cliCaFile,
                                                            QProcessEnvironment::systemEnvironment(), preferences.get());
    if (!config.config) {
        refuseToStart(config.error);
        co_return;
    }

    ApiClient &client = ApiClient::instance();
    client.setBaseUrl(config.config->baseUrl);
    client.setExtraCaCertificates(config.config->caCertificates);
    // The keyring alone keeps the session; entries an older version left in the plain
    // settings move into it on first read.
    client.setTokenStorage(std::make_shared<KeychainTokenStorage>(preferences));

    process.auth = std::make_unique<AuthController>();

    PlatformServices services;
    services.preferences = preferences;
    services.filePicker = std::make_shared<FileDialogPicker>();
    services.urlOpener = std::make_shared<DesktopUrlOpener>();
    services.clock = std::make_shared<SystemClock>();
    // Headless runs and automation collect the documents in a folder instead of a preview.
    if (const QString folder = qEnvironmentVariable("TOLVAR_DOCUMENTS_DIR"); !folder.isEmpty())
        services.printShare = std::make_shared<FolderPrintShare>(folder);
    else
        services.printShare = std::make_shared<PdfPreviewService>(services.urlOpener);
    services.launcher = std::make_shared<SystemProcessLauncher>();
    process.window = std::make_unique<TolvarSuiteApp>(*process.auth, std::move(services));
    TolvarSuiteApp *window = process.window.get();
    window->setSessionStore(std::make_shared<SessionStore>(SessionStore::defaultFolder()));
    QObject::connect(process.links.get(), &DeepLinks::raiseRequested, window, &TolvarSuiteApp::bringToFront);
    process.links->setCommandHandler([window = QPointer<TolvarSuiteApp>(window)](const QString &verb, QString &reply) {
        if (!window) {
            reply = QStringLiteral("Tolvar Hours is closing.");
            return false;
        }
        return TimerCommands::run(*window, verb, reply);
    });
    window->resize(1100, 800);
    window->show();

    // The keyring is asked once the window shows (the progress page until the session is
    // known): its answer can take a while, and the window should not wait for it.
    // Without a readable keyring the start goes on with nobody signed in, and says why.
    std::optional<QString> storageProblem;
    try {
        co_await client.loadTokens();
    } catch (const TokenStorageError &e) {
        storageProblem = e.text();
    }
    // Before the first screen with text; the progress page has none.
    Style::loadFonts();
    detached(process.auth->init(), QStringLiteral("Session check failed: "));
    _wirePasswordResetLinks(*process.auth, *process.links);

    if (storageProblem)
        MessageBar::show(window, *storageProblem, MessageBar::Tone::error);
}

QCoro::Task<> startOrQuit(Process &process)
{
    try {
        co_await start(process);
    } catch (...) {
        std::fprintf(stderr, "tolvar-hours: start-up failed: %s\n", qPrintable(errorText(std::current_exception())));
        endWith(1);
    }
}

// `--timer <verb>`: asks the running app and prints its answer; never opens a window.
// Exit codes: 0 done, 1 refused or no usable answer, 2 bad use, 3 not running.
int timerCommand(int argc, char **argv, const QString &verb)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvar"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvar Hours"));
    static const QStringList verbs{QStringLiteral("toggle"), QStringLiteral("break"), QStringLiteral("finish"),
                                   QStringLiteral("status")};
    if (!verbs.contains(verb)) {
        std::fprintf(stderr, "tolvar-hours: --timer takes toggle, break, finish or status\n");
        return 2;
    }
    QString problem;
    const QString socketName = DeepLinks::defaultServerName(&problem);
    const DeepLinks::CommandReply reply = QCoro::waitFor(DeepLinks::sendCommand(socketName, verb));
    using Kind = DeepLinks::CommandReply::Kind;
    switch (reply.kind) {
    case Kind::answered: std::printf("%s\n", qPrintable(reply.text)); return 0;
    case Kind::failed: std::fprintf(stderr, "tolvar-hours: %s\n", qPrintable(reply.text)); return 1;
    case Kind::notRunning:
        if (verb == QLatin1String("status"))
            std::printf("not running\n");
        else
            std::fprintf(stderr, "tolvar-hours: Tolvar Hours is not running; start it first\n");
        return 3;
    case Kind::notUnderstood:
        std::fprintf(stderr, "tolvar-hours: the running Tolvar Hours is an older version without timer commands; restart it\n");
        return 1;
    case Kind::noAnswer:
        std::fprintf(stderr, "tolvar-hours: Tolvar Hours is running but does not answer\n");
        return 1;
    }
    return 1;
}

} // namespace

} // namespace tolvar

using namespace tolvar;

int main(int argc, char **argv)
{
    // Answered before the window system is opened, so it works without a display (package
    // checks, scripts); same text as the parser's own --version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Tolvar Hours %s\n", qPrintable(BuildInfo::version()));
            return 0;
        }
        // Also without a display: bound to a global shortcut, it must stay quick and quiet.
        if (std::strcmp(argv[i], "--timer") == 0)
            return timerCommand(argc, argv, i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString());
        if (std::strncmp(argv[i], "--timer=", 8) == 0)
            return timerCommand(argc, argv, QString::fromLocal8Bit(argv[i] + 8));
    }
    applyMemoryPolicy();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvar"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvar Hours"));
    QCoreApplication::setApplicationVersion(BuildInfo::version());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tolvar Hours"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tolvar-hours"));
    Theme::apply(app, Theme::Fonts::later);
#ifdef Q_OS_UNIX
    endOnTerminate(app);
#endif

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tolvar Hours, business edition"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption baseUrl(QStringLiteral("api-base-url"),
                                     QStringLiteral("The backend address (https, or http to this computer)."),
                                     QStringLiteral("URL"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("An extra trusted CA certificate (PEM) for the backend."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption timer(QStringLiteral("timer"),
                                   QStringLiteral("Tells the running app's timer to toggle (start or hold), break, "
                                                  "finish, or prints its status, and ends."),
                                   QStringLiteral("VERB"));
    parser.addOption(baseUrl);
    parser.addOption(caFile);
    parser.addOption(timer);
    parser.addPositionalArgument(QStringLiteral("link"),
                                 QStringLiteral("A tolvar-hours:// link to open, e.g. a password-reset link."),
                                 QStringLiteral("[link]"));
    parser.process(app);

    Process process;
    if (parser.isSet(baseUrl))
        process.cliBaseUrl = parser.value(baseUrl);
    if (parser.isSet(caFile))
        process.cliCaFile = parser.value(caFile);
    if (!parser.positionalArguments().isEmpty()) {
        process.startLink = QUrl(parser.positionalArguments().constFirst());
        hideArgument(argc, argv, parser.positionalArguments().constFirst());
    }

    // Started before the event loop, as any Qt program shows its window: with no other instance
    // running, start-up goes straight to the window and then waits in the loop for the keyring
    // (or for a running instance's answer). The loop's own start, which connects the desktop's
    // accessibility bridge over D-Bus, then comes after the first frame instead of before it.
    detached(startOrQuit(process), QStringLiteral("Start-up failed: "));
    return app.exec();
}
