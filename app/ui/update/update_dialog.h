#pragma once

#include "core/update/update_info.h"
#include "core/update/update_service.h"
#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tolvar {

class ModalOverlay;
class UrlOpener;

// The offer of a newer release. It installs the archive at once through UpdateService or, when
// the release names no installable archive, opens the release page in the browser. A mandatory
// offer cannot be dismissed; nor can any offer while its download runs.
class UpdateDialog : public DialogCard
{
    Q_OBJECT

public:
    UpdateDialog(UpdateInfo offer, UpdateEnvironment environment, std::shared_ptr<UrlOpener> urlOpener,
                 QWidget *parent = nullptr);

    // Opens the dialog over the window of `context`.
    static ModalOverlay *open(QWidget *context, UpdateInfo offer, UpdateEnvironment environment,
                              std::shared_ptr<UrlOpener> urlOpener);

    const UpdateInfo &offer() const { return m_offer; }
    bool isBusy() const { return m_busy; }
    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }
    std::optional<QString> errorText() const { return m_errorText; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *primaryButton() const { return m_primary; }
    // Why the offered archive can never be installed from here (no update key in this build, an
    // unsigned release); empty when it can.
    QString unverifiableReason() const;
    QProgressBar *progressBar() const { return m_bar; }

    // An https archive that this build can verify and that was not refused before.
    bool _canInstallDirectly() const;
    // The primary button: download and install, or open the release page.
    QCoro::Task<> _start();

private:
    void _onProgress(double fraction, qint64 received, qint64 total);
    void _refresh();
    bool isOpen() const;

    UpdateInfo m_offer;
    UpdateEnvironment m_environment;
    std::shared_ptr<UrlOpener> m_urlOpener;

    bool m_busy = false;
    double m_progress = 0;
    QString m_statusText;
    std::optional<QString> m_errorText;
    bool m_refused = false;      // the archive can never be installed: only the page is offered
    bool m_showAddress = false;  // the browser did not open: the page's address is shown instead

    QWidget *m_progressBlock;
    QProgressBar *m_bar;
    QLabel *m_status;
    QLabel *m_error;
    QLabel *m_notice;
    QWidget *m_addressBlock;
    QWidget *m_footer;
    QPushButton *m_later = nullptr;
    QPushButton *m_primary;
};

} // namespace tolvar
