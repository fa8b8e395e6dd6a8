#pragma once

#include "core/bookkeeping/records.h"
#include "ui/business/bookkeeping_dialog.h"

#include <optional>

class QToolButton;

namespace tolvar {

class RecordImageView;
class TextField;

// "ADD NEW CLIENT", or "EDIT CLIENT CRM" for an existing client: the logo, name, e-mail,
// phone, website and the address in four parts. The address is stored as the compact JSON of
// its four parts (all present, empty ones as ""); a free one-line address of an older record
// comes into "Street Address" and is saved back in the four-part form. The logo is the picked
// file's bytes, unchanged; a file that is too large or not an image is refused with a red bar.
// An edit keeps the stored logo unless a new one is picked, also for a client that came from
// its list without the logo (it is fetched with the client first).
class ClientDialog : public BookkeepingDialog
{
    Q_OBJECT

public:
    ClientDialog(AppControllers &controllers, std::optional<Client> editing, QWidget *parent = nullptr);

    TextField *nameField() const { return m_name; }
    RecordImageView *logoPreview() const { return m_preview; }
    QToolButton *logoButton() const { return m_camera; }
    const std::optional<QString> &logo() const { return m_logo; }
    // False while the logo of a client that came without it has not arrived.
    bool logoKnown() const { return m_logoKnown; }
    // The name, not the logo button above it.
    QWidget *firstField() const override;

protected:
    void save() override;
    QVariantList extraState() const override;

private:
    QCoro::Task<> pickLogo();
    QCoro::Task<> showStoredLogo();
    // Fetches the stored logo and sends it with the edit: the fields are taken by value, the
    // dialog may be gone before the backend answers.
    static QCoro::Task<BookkeepingController::Outcome>
    updateKeepingStoredLogo(BookkeepingController &bookkeeping, QString id, QString name, std::optional<QString> email,
                            QString address, std::optional<QString> phone, std::optional<QString> website);

    std::optional<Client> m_editing;
    std::optional<QString> m_logo;
    bool m_logoKnown = true;
    bool m_picking = false;
    bool m_logoPicked = false; // a logo was chosen in this dialog

    RecordImageView *m_preview;
    QToolButton *m_camera;
    TextField *m_name;
    TextField *m_email;
    TextField *m_phone;
    TextField *m_website;
    TextField *m_street;
    TextField *m_postal;
    TextField *m_city;
    TextField *m_country;
};

} // namespace tolvar
