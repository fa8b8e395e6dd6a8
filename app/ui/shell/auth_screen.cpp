/*
 * Builds the sign-in form and turns its buttons into AuthController operations. The handlers read
 * the fields, some after a check for an e-mail address, and pass the resulting task to _report,
 * which waits for it and shows the outcome in a message bar. A separate notice follows the
 * controller's sessionProblem() and offers a retry through _retrySession. Both coroutines can
 * outlive the screen, so they hold a QPointer to it and test that before they touch a member
 * again.
 */
#include "ui/shell/auth_screen.h"

#include "core/detached.h"
#include "core/session/auth_controller.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvar {

namespace {

constexpr int kColumnWidth = 380;

// Returns the label it was given, so it can wrap a label's creation inside an addWidget call.
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton *smallTextButton(const QString &text, QWidget *parent)
{
    QPushButton *button = Ui::textButton(text, parent);
    button->setFont(Theme::font(13));
    return button;
}

} // namespace

AuthScreen::AuthScreen(AuthController &auth, QWidget *parent) : QWidget(parent), m_auth(auth)
{
    setObjectName(QStringLiteral("AuthScreen"));
    setProperty("tolvarPage", true);
    setAttribute(Qt::WA_StyledBackground);

    QWidget *column = Ui::scrollingColumn(this, kColumnWidth, QMargins(24, 40, 24, 32));
    // The cast is unchecked: it relies on scrollingColumn giving its column a QVBoxLayout.
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    // This stretch and the one after the footer share the spare height, which keeps the form
    // vertically centred in a tall window.
    layout->addStretch(1);

    const QPixmap logo = Theme::logo(180);
    // The pixmap can be null; the shield symbol then takes its place, with the same accessible
    // name but a different object name.
    if (!logo.isNull()) {
        auto *image = new QLabel(column);
        image->setObjectName(QStringLiteral("logo"));
        image->setPixmap(logo);
        image->setAccessibleName(QStringLiteral("Tolvar Hours logo"));
        layout->addWidget(centred(image), 0, Qt::AlignHCenter);
    } else {
        QLabel *shield = Ui::symbol(QStringLiteral("shield"), Theme::color(Theme::kAccent), 100,
                                    QStringLiteral("Tolvar Hours logo"), column);
        shield->setObjectName(QStringLiteral("logoFallback"));
        layout->addWidget(shield, 0, Qt::AlignHCenter);
    }
    layout->addSpacing(16);

    layout->addWidget(centred(Ui::label(QStringLiteral("TOLVAR HOURS"), Theme::font(34, QFont::Bold, 2),
                                        Theme::color(Theme::kAccent), column)));
    layout->addSpacing(4);
    layout->addWidget(centred(Ui::label(QStringLiteral("BUSINESS EDITION"), Theme::font(14, QFont::DemiBold, 4),
                                        Theme::color(Theme::kLightGrey), column)));
    layout->addSpacing(40);

    // A stored session that the server could not check is not a sign-out: say so, and let the
    // user check again instead of signing in anew.
    m_sessionNotice = new QWidget(column);
    m_sessionNotice->setObjectName(QStringLiteral("sessionNotice"));
    auto *notice = new QVBoxLayout(m_sessionNotice);
    notice->setContentsMargins(0, 0, 0, 24);
    notice->setSpacing(8);
    m_sessionText = Ui::label(QString(), Theme::font(13), Theme::color(Theme::kRedAccent), m_sessionNotice);
    m_sessionText->setWordWrap(true);
    m_sessionText->setAlignment(Qt::AlignCenter);
    notice->addWidget(m_sessionText);
    m_retry = Ui::outlinedButton(QStringLiteral("TRY AGAIN"), m_sessionNotice);
    m_retry->setAccessibleName(QStringLiteral("Check the saved session again"));
    m_retry->setMinimumSize(180, 40);
    notice->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addWidget(m_sessionNotice);

    m_email = new TextField(QStringLiteral("Email"), column);
    // These hints only guide input methods such as on-screen keyboards; they do not validate what
    // is typed.
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(m_email);
    layout->addSpacing(16);
    m_password = new TextField(QStringLiteral("Password"), column);
    m_password->setPassword(true);
    layout->addWidget(m_password);
    layout->addSpacing(28);

    m_login = Ui::primaryButton(QStringLiteral("LOGIN"), column);
    m_login->setMinimumHeight(48);
    layout->addWidget(m_login);
    layout->addSpacing(12);

    m_register = Ui::textButton(QStringLiteral("Register Account"), column);
    m_register->setFont(Theme::font(15, QFont::DemiBold));
    layout->addWidget(m_register, 0, Qt::AlignHCenter);
    layout->addSpacing(4);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addStretch(1);
    m_resend = smallTextButton(QStringLiteral("Resend Email"), column);
    row->addWidget(m_resend);
    QLabel *bar = Ui::label(QStringLiteral("|"), Theme::font(13), Theme::color(0xFFFFFFFF, 0.24), column);
    bar->setAccessibleName(QString());
    row->addWidget(bar);
    m_forgot = smallTextButton(QStringLiteral("Forgot Password?"), column);
    row->addWidget(m_forgot);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(36);

    QLabel *footer = Ui::label(QStringLiteral("Track time · Send invoices · Keep your books"), Theme::font(11),
                               Theme::color(0xFFFFFFFF, 0.3), column);
    footer->setObjectName(QStringLiteral("footer"));
    layout->addWidget(centred(footer));
    layout->addStretch(1);

    // The parent is the screen and not the column, so the version stays put while the form
    // scrolls. No layout manages it: adjustSize gives it its size here and resizeEvent its
    // position.
    m_version = Ui::label(QStringLiteral("V 1.0"), Theme::font(12), Theme::color(0xFFFFFFFF, 0.3), this);
    m_version->setObjectName(QStringLiteral("version"));
    m_version->adjustSize();

    // Keyboard: fields, LOGIN, then the text actions, in reading order; Enter signs in.
    setTabOrder(m_email->edit(), m_password->edit());
    setTabOrder(m_password->edit(), m_login);
    setTabOrder(m_login, m_register);
    setTabOrder(m_register, m_resend);
    setTabOrder(m_resend, m_forgot);
    connect(m_email->edit(), &QLineEdit::returnPressed, this, &AuthScreen::_login);
    connect(m_password->edit(), &QLineEdit::returnPressed, this, &AuthScreen::_login);

    connect(m_login, &QPushButton::clicked, this, &AuthScreen::_login);
    connect(m_register, &QPushButton::clicked, this, &AuthScreen::_register);
    connect(m_resend, &QPushButton::clicked, this, &AuthScreen::_resendEmail);
    connect(m_forgot, &QPushButton::clicked, this, &AuthScreen::_forgotPassword);

    // _retrySession returns a task, so it is wrapped in a lambda that gives the task to detached
    // instead of being connected directly.
    connect(m_retry, &QPushButton::clicked, this,
            [this]() { detached(_retrySession(), QStringLiteral("Session check failed: ")); });
    connect(&m_auth, &AuthController::changed, this, &AuthScreen::_showSessionProblem);
    // The problem may have arisen before this screen existed, when no changed signal could reach
    // it, so the notice is brought up to date once by hand. Without this call it would also be
    // visible with an empty text.
    _showSessionProblem();

    // Giving the screen focus puts it in the e-mail field.
    setFocusProxy(m_email);
}

// Runs on each changed signal, so it must cope with being called repeatedly: the notice is shown
// or hidden from the current state, and the text is rebuilt while there is a problem.
void AuthScreen::_showSessionProblem()
{
    const std::optional<QString> &problem = m_auth.sessionProblem();
    m_sessionNotice->setVisible(problem.has_value());
    if (!problem)
        return;
    // The sentence below adds its own full stop, so those at the end of the reason are removed
    // first: "Connection refused. " is trimmed to "Connection refused." and then chopped to
    // "Connection refused". The loop also handles several dots in a row.
    QString reason = problem->trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    m_sessionText->setText(QStringLiteral("Your saved session could not be checked: %1. It is kept on this "
                                          "computer; try again when the server is reachable, or sign in.")
                               .arg(reason));
    // The accessible name does not follow the text once it has been set, so it is renewed together
    // with it.
    m_sessionText->setAccessibleName(m_sessionText->text());
}

// Checks the stored session again while the button is disabled, which keeps a second click from
// starting another check during the wait.
QCoro::Task<> AuthScreen::_retrySession()
{
    // Taken before the wait, because `this` may be gone by the time the coroutine continues.
    QPointer<AuthScreen> self(this);
    m_retry->setEnabled(false);
    m_retry->setText(QStringLiteral("CHECKING…"));
    co_await m_auth.retrySession();
    // A resumed session replaces this screen.
    if (!self)
        co_return;
    m_retry->setEnabled(true);
    m_retry->setText(QStringLiteral("TRY AGAIN"));
    // Still having a problem after the check means that it failed again; the notice alone may look
    // unchanged, so a message bar says so.
    if (m_auth.sessionProblem())
        MessageBar::show(this, QStringLiteral("The server still could not check your session"),
                         MessageBar::Tone::error);
}

void AuthScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps a gap of 20 pixels to the right edge: in a window 800 wide, a label 40 wide goes to x
    // = 740. Raising it keeps the form's scrolling area from covering it.
    m_version->move(width() - m_version->width() - 20, 16);
    m_version->raise();
}

// Tests only for an "@", so "a@" passes; it catches an empty field or a plain name before a
// request is made. On a refusal the message is already shown, and the caller just has to return.
bool AuthScreen::_requireEmail(const QString &refusal)
{
    if (m_email->text().contains(QLatin1Char('@')))
        return true;
    MessageBar::show(this, refusal, MessageBar::Tone::error);
    return false;
}

// Has no e-mail check of its own: the fields go to the controller as they are. There is no success
// text either, so _report stays silent after a successful login and the tone given here is not
// used.
void AuthScreen::_login()
{
    detached(_report(m_auth.login(m_email->text(), m_password->text()), QStringLiteral("Login error: "),
                     std::nullopt, MessageBar::Tone::normal),
             QStringLiteral("Login failed: "));
}

void AuthScreen::_register()
{
    if (!_requireEmail(QStringLiteral("Please enter a valid email")))
        return;
    // The texts are read now, so later edits in the fields do not change a request that is already
    // running.
    detached(_report(m_auth.registerAccount(m_email->text(), m_password->text()),
                     QStringLiteral("Registration error: "),
                     QStringLiteral("Check your email (and Spam folder) for a link!"), MessageBar::Tone::accent),
             QStringLiteral("Registration failed: "));
}

void AuthScreen::_resendEmail()
{
    if (!_requireEmail(QStringLiteral("Enter email first")))
        return;
    detached(_report(m_auth.resendVerification(m_email->text()), QStringLiteral("Resend error: "),
                     QStringLiteral("Verification email resent!"), MessageBar::Tone::info),
             QStringLiteral("Resend failed: "));
}

void AuthScreen::_forgotPassword()
{
    if (!_requireEmail(QStringLiteral("Enter email first")))
        return;
    detached(_report(m_auth.requestPasswordReset(m_email->text()), QStringLiteral("Error: "),
                     QStringLiteral("Password reset email sent!"), MessageBar::Tone::info),
             QStringLiteral("Password reset request failed: "));
}

// Takes its arguments by value because the calling handler returns while the operation is still
// waiting; references to its temporaries would dangle. The operation has three outcomes: an
// exception, a returned failure text, or an empty optional, which means success.
QCoro::Task<> AuthScreen::_report(QCoro::Task<std::optional<QString>> operation, QString failurePrefix,
                                  std::optional<QString> successText, MessageBar::Tone successTone)
{
    QPointer<AuthScreen> self(this);
    std::optional<QString> failure;
    std::exception_ptr unanswered;
    try {
        failure = co_await std::move(operation);
    } catch (...) {
        // The exception is kept instead of being reported here, so both paths pass the same test
        // for a living screen before anything is shown.
        unanswered = std::current_exception();
    }
    // The root may have replaced this screen meanwhile; then there is nobody to tell.
    if (!self)
        co_return;
    // An exception gets the text from failureText without the prefix; a returned failure gets the
    // prefix, as in "Login error: " followed by the reason. With neither, the success text is
    // shown if there is one.
    if (unanswered)
        MessageBar::show(self, failureText(unanswered), MessageBar::Tone::error);
    else if (failure)
        MessageBar::show(self, failurePrefix + *failure, MessageBar::Tone::error);
    else if (successText)
        MessageBar::show(self, *successText, successTone);
}

} // namespace tolvar
