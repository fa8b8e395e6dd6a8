/*
 * Lays out the settings section for the account's data: CSV exports, the full archive, the import
 * and the deletion of the account. The export and archive buttons carry their own click handling,
 * while the other two open their dialogs from here. Those handlers run long after the constructor
 * and use the stored references, so both controllers must outlive the section.
 */
#include "ui/data/data_section.h"

#include "core/app_controllers.h"
#include "ui/data/archive_button.h"
#include "ui/data/export_button.h"
#include "ui/data/import_dialog.h"
#include "ui/profile/delete_account_dialog.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvar {

DataSection::DataSection(AppControllers &controllers, AuthController &auth, QWidget *parent)
    : QWidget(parent), m_controllers(controllers), m_auth(auth)
{
    setAccessibleName(QStringLiteral("Data"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->addWidget(Ui::label(QStringLiteral("DATA"), Theme::font(14, QFont::Bold, 1.2), Theme::color(Theme::kAccent)));
    auto *hint = Ui::label(QStringLiteral("CSV files for a spreadsheet or your accountant (UTF-8, ISO dates, a dot before decimals)."),
                           Theme::font(12), Theme::color(0xFFFFFFFF, 0.6));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 4, 0, 0);
    using DataExport::Kind;
    const std::pair<Kind, const char *> exports[] = {{Kind::workLogs, "EXPORT WORK LOGS"},
                                                     {Kind::clients, "EXPORT CLIENTS"},
                                                     {Kind::expenses, "EXPORT EXPENSES"},
                                                     {Kind::invoices, "EXPORT INVOICES"}};
    int index = 0;
    for (const auto &[kind, text] : exports) {
        // Fills two columns row by row: entries 0 and 1 go to row 0, entries 2 and 3 to row 1. A
        // further entry in the array would start row 2 by itself.
        grid->addWidget(DataUi::exportButton(controllers, kind, QLatin1String(text)), index / 2, index % 2);
        ++index;
    }
    // The grid was made without a parent. Adding it here makes this section the parent of the
    // export buttons in it.
    layout->addLayout(grid);
    layout->addWidget(DataUi::archiveButton(controllers));

    auto *import = Ui::primaryButton(QStringLiteral("IMPORT WORK LOGS…"));
    import->setAccessibleName(QStringLiteral("IMPORT WORK LOGS"));
    import->setAutoDefault(false);
    layout->addWidget(import);
    connect(import, &QPushButton::clicked, this, [this]() { ImportDialog::open(this, m_controllers); });

    auto *deleteAccount = Ui::outlinedButton(QStringLiteral("DELETE ACCOUNT"));
    // Taken before the spaces are put in front, so assistive tools get the plain words. The spaces
    // only widen the gap between icon and text.
    deleteAccount->setAccessibleName(deleteAccount->text());
    deleteAccount->setText(QStringLiteral("  ") + deleteAccount->text());
    deleteAccount->setIcon(Theme::icon(QStringLiteral("delete_forever"), Theme::color(Theme::kRedAccent)));
    deleteAccount->setIconSize(QSize(20, 20));
    // In a dialog, Enter can press an auto-default button from another field. That is switched off
    // for this one.
    deleteAccount->setAutoDefault(false);
    layout->addWidget(deleteAccount);
    connect(deleteAccount, &QPushButton::clicked, this,
            [this]() { DeleteAccountDialog::open(this, m_controllers, m_auth); });
}

} // namespace tolvar
