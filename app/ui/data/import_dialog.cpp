/*
 * Imports work logs from a CSV file through a dialog that can be adjusted until the preview is
 * right. Three inputs decide the result: the table read from the file, the column mapping and the
 * stored logs. They arrive in no fixed order, and whenever one changes, replan() rebuilds the plan
 * and the widgets that show it. importRows() then sends the plan's new rows. The coroutines can
 * outlive the dialog, so after each wait they test a QPointer before they touch a member.
 */
#include "ui/data/import_dialog.h"

#include "core/backend/api_client.h"
#include "core/backend/api_exception.h"
#include "core/data/data_export.h"
#include "core/detached.h"
#include "core/platform/file_picker.h"
#include "core/timetracking/tolvar_refresh.h"
#include "core/timetracking/tolvar_utils.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/dialog_outcome.h"
#include "ui/widgets/failure_text.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/modal_overlay.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>

namespace tolvar {

using namespace WorkLogImport;

namespace {

// Wrapped, so that long text, such as a failure reason in the counts, takes more lines instead of
// widening the dialog.
QLabel *note(const QString &text)
{
    QLabel *label = Ui::label(text, Theme::font(13), Theme::color(0xFFFFFFFF, 0.7));
    label->setWordWrap(true);
    return label;
}

} // namespace

// The widgets are made here without a parent and get one when they are placed in the body or the
// footer below.
ImportDialog::ImportDialog(AppControllers &controllers, QWidget *parent)
    : DialogCard(QStringLiteral("IMPORT WORK LOGS"), parent), m_controllers(controllers),
      m_fileName(note(QStringLiteral("No file chosen"))), m_format(note(QString())), m_dateOrder(new QComboBox),
      m_decimalComma(new QCheckBox(QStringLiteral("Decimal comma (1,5 hours)"))), m_counts(note(QString())),
      m_preview(new QTableWidget(0, 6)), m_problems(new QPlainTextEdit),
      m_import(new BusyButton(Ui::primaryButton(QStringLiteral("IMPORT")), QStringLiteral("Importing")))
{
    QVBoxLayout *body = bodyLayout();
    body->addWidget(note(QStringLiteral("Work logs from a CSV file: exported by Tolvar Hours or by another time tracker. "
                                        "Times are local unless the file gives a zone. Stored logs are never changed.")));
    auto *fileRow = new QHBoxLayout;
    QPushButton *choose = Ui::outlinedButton(QStringLiteral("CHOOSE CSV FILE…"));
    fileRow->addWidget(choose);
    fileRow->addWidget(m_fileName, 1);
    body->addLayout(fileRow);
    body->addWidget(m_format);

    auto *form = new QFormLayout;
    // A field's number is also its index in m_columns, so setFile() and mappingEdited() can walk
    // the combos in the same order.
    for (int f = 0; f < kFieldCount; ++f) {
        auto *combo = new QComboBox;
        Ui::keepPopupInWindow(combo);
        combo->setAccessibleName(fieldLabel(Field(f)));
        m_columns[size_t(f)] = combo;
        form->addRow(fieldLabel(Field(f)), combo);
        // Connected while the combo is still empty. Early signals do no harm, as mappingEdited()
        // ignores them until a file has been read.
        connect(combo, &QComboBox::currentIndexChanged, this, &ImportDialog::mappingEdited);
    }
    // These must stay in the order of DateOrder's values, because the index is cast to the enum
    // and back.
    m_dateOrder->addItems({QStringLiteral("Year-month-day (2025-03-07)"), QStringLiteral("Day.month.year (07.03.2025)"),
                           QStringLiteral("Month/day/year (03/07/2025)")});
    m_dateOrder->setAccessibleName(QStringLiteral("Date order"));
    Ui::keepPopupInWindow(m_dateOrder);
    form->addRow(QStringLiteral("Dates"), m_dateOrder);
    form->addRow(QString(), m_decimalComma);
    connect(m_dateOrder, &QComboBox::currentIndexChanged, this, &ImportDialog::mappingEdited);
    connect(m_decimalComma, &QCheckBox::toggled, this, &ImportDialog::mappingEdited);
    body->addLayout(form);

    body->addWidget(m_counts);
    m_counts->setAccessibleName(QStringLiteral("Import counts"));
    m_preview->setHorizontalHeaderLabels({QStringLiteral("Project"), QStringLiteral("Start"), QStringLiteral("End"),
                                          QStringLiteral("Hours"), QStringLiteral("Break"), QStringLiteral("Rate")});
    m_preview->setAccessibleName(QStringLiteral("Preview"));
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->verticalHeader()->hide();
    m_preview->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_preview->setMinimumHeight(180);
    body->addWidget(m_preview);
    m_problems->setReadOnly(true);
    m_problems->setAccessibleName(QStringLiteral("Unreadable rows"));
    m_problems->setMaximumHeight(110);
    // replan() shows it as soon as a row could not be read.
    m_problems->hide();
    body->addWidget(m_problems);

    auto *footer = new QWidget;
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->addStretch(1);
    QPushButton *cancel = Ui::textButton(QStringLiteral("CANCEL"));
    footerLayout->addWidget(cancel);
    footerLayout->addWidget(m_import);
    setFooter(footer);
    m_import->button()->setEnabled(false);

    connect(choose, &QPushButton::clicked, this, [this]() { detached(chooseFile(), QStringLiteral("Import file failed: ")); });
    connect(cancel, &QPushButton::clicked, this, [this]() {
        if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
            overlay->closeOverlay();
    });
    connect(m_import->button(), &QPushButton::clicked, this, [this]() {
        QPointer<ImportDialog> self(this);
        // The lambda captures nothing on purpose. A capture would live in the lambda object, which
        // is gone when the click handler returns, while a parameter is copied into the coroutine
        // and lasts across the wait.
        auto run = [](QPointer<ImportDialog> dialog) -> QCoro::Task<> {
            const bool stored = co_await dialog->importRows();
            // Tested again, since the dialog may have been closed while the request ran. After a
            // failure it stays open.
            if (stored && dialog)
                if (ModalOverlay *overlay = ModalOverlay::enclosing(dialog))
                    overlay->closeOverlay();
        };
        detached(run(self), QStringLiteral("Import failed: "));
    });
    // With no file yet this sets the empty state: no counts, no preview rows and IMPORT disabled.
    replan();
}

ModalOverlay *ImportDialog::open(QWidget *anyWidget, AppControllers &controllers)
{
    auto *dialog = new ImportDialog(controllers);
    ModalOverlay::Options options;
    options.maxWidth = 760;
    ModalOverlay *overlay = ModalOverlay::open(anyWidget, dialog, options);
    // Runs while the user already works in the dialog. A file can be chosen before it ends, but
    // IMPORT stays disabled until the stored logs are known.
    detached(dialog->loadStored(), QStringLiteral("Import: stored logs load failed: "));
    return overlay;
}

QPushButton *ImportDialog::importButton() const { return m_import->button(); }

QCoro::Task<> ImportDialog::loadStored()
{
    QPointer<ImportDialog> self(this);
    try {
        WorkLogList stored = co_await ApiClient::instance().getWorkLogs();
        if (!self)
            co_return;
        // An empty m_stored means "not read yet", while a list without entries means the account
        // has no logs. The import is allowed for the second and not for the first.
        m_stored = std::move(stored);
        m_storedProblem.clear();
    } catch (...) {
        if (!self)
            co_return;
        // A text here takes the place of the counts and keeps IMPORT disabled until a later
        // loadStored() succeeds and clears it.
        m_storedProblem = QStringLiteral("Your stored logs could not be read, so duplicates cannot be told apart: ")
            + failureText(std::current_exception());
    }
    // A file chosen in the meantime was planned against an empty list, so its duplicates still
    // count as new until this.
    replan();
}

QCoro::Task<> ImportDialog::chooseFile()
{
    QPointer<ImportDialog> self(this);
    // The picker belongs to the window and can be destroyed with it during the wait, hence the
    // QPointer.
    QPointer<QFileDialog> picker = new QFileDialog(window(), QStringLiteral("Import work logs"),
                                                   QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                                   QStringLiteral("CSV files (*.csv *.txt);;All files (*)"));
    picker->setWindowModality(Qt::WindowModal);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::ExistingFile);
    DialogOutcome outcome(picker);
    // Returns at once. The wait below suspends this coroutine instead of running a nested event
    // loop.
    picker->open();
    const int result = co_await qCoro(&outcome, &DialogOutcome::done);
    // A cancelled or destroyed picker gives an empty list, which ends the method below without a
    // message.
    const QStringList chosen = picker && result == QDialog::Accepted ? picker->selectedFiles() : QStringList();
    if (picker)
        picker->deleteLater();
    if (chosen.isEmpty() || !self)
        co_return;
    QFile file(chosen.first());
    // The limit is 16 * 1024 * 1024 = 16,777,216 bytes, and a file of exactly that size still
    // passes.
    if (file.size() > kMaxFileBytes) {
        MessageBar::show(this, QStringLiteral("The file is too large (%1); the limit is %2")
                                   .arg(fileSizeText(file.size()), fileSizeText(kMaxFileBytes)), MessageBar::Tone::error);
        co_return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBar::show(this, QStringLiteral("Could not read %1: %2").arg(QFileInfo(file).fileName(), file.errorString()),
                         MessageBar::Tone::error);
        co_return;
    }
    // The read is bounded as well, in case the file grows after the size check: it takes at most
    // one byte more than the limit.
    setFile(QFileInfo(file).fileName(), file.read(kMaxFileBytes + 1));
}

void ImportDialog::setFile(const QString &name, const QByteArray &bytes)
{
    m_fileName->setText(name);
    const Csv::ReadResult read = readFile(bytes);
    // When the file can't be read this becomes empty, which also drops the previous file's table,
    // mapping and plan.
    m_table = read.table;
    m_mapping = m_table ? detect(*m_table) : Mapping();
    if (!m_table)
        MessageBar::show(this, QStringLiteral("Could not read %1: %2").arg(name, read.error), MessageBar::Tone::error);

    // The choices follow the file's header.
    m_filling = true;
    const QStringList header = m_table ? m_table->rows.front().cells : QStringList();
    // Clearing and refilling a combo emits currentIndexChanged, which mappingEdited() ignores
    // while m_filling is set. Otherwise the first combo would write the old choices of the others
    // over the mapping just detected.
    for (int f = 0; f < kFieldCount; ++f) {
        QComboBox *combo = m_columns[size_t(f)];
        combo->clear();
        combo->addItem(QStringLiteral("(none)"));
        for (const QString &column : header)
            combo->addItem(column.isEmpty() ? QStringLiteral("(unnamed)") : column);
        // Entry 0 is "(none)", so the file's columns are shifted by one: column 2 is entry 3, and
        // an unmapped field, -1, is entry 0. mappingEdited() subtracts the 1 again.
        combo->setCurrentIndex(m_mapping.columns[f] + 1);
    }
    m_dateOrder->setCurrentIndex(int(m_mapping.dateOrder));
    m_decimalComma->setChecked(m_mapping.decimalComma);
    m_filling = false;
    // One replan for the whole file, after the flag is down, in place of one for each combo.
    replan();
}

// Reads every choice back, whichever widget changed, then plans again. The recognised layout's
// name stays as detected.
void ImportDialog::mappingEdited()
{
    if (m_filling || !m_table)
        return;
    for (int f = 0; f < kFieldCount; ++f)
        m_mapping.columns[f] = m_columns[size_t(f)]->currentIndex() - 1;
    m_mapping.dateOrder = DateOrder(m_dateOrder->currentIndex());
    m_mapping.decimalComma = m_decimalComma->isChecked();
    replan();
}

// Works out the plan and sets everything that depends on it. It keeps nothing from the previous
// plan, so it can be called at any time and in any order with the other methods.
void ImportDialog::replan()
{
    // While the stored logs are missing, an empty list stands in and no row can match a stored
    // one. The counts are therefore held back below and IMPORT stays disabled.
    m_plan = m_table ? WorkLogImport::plan(*m_table, m_mapping, m_stored.value_or(WorkLogList())) : Plan();
    m_format->setText(m_table ? QStringLiteral("Recognised layout: %1").arg(m_mapping.format) : QString());

    QString counts;
    // The first case that applies wins. A failed read of the stored logs comes before everything,
    // even before a file is chosen, and the numbers appear only when file, mapping and stored logs
    // are all usable.
    if (!m_storedProblem.isEmpty())
        counts = m_storedProblem;
    else if (!m_table)
        counts = QString();
    else if (!m_plan.refusal.isEmpty())
        counts = m_plan.refusal;
    else if (!m_stored)
        counts = QStringLiteral("Reading your stored logs…");
    else
        counts = QStringLiteral("%1 new · %2 already stored · %3 unreadable")
                     .arg(m_plan.fresh.size())
                     .arg(m_plan.duplicates)
                     .arg(m_plan.problems.size());
    m_counts->setText(counts);

    // 3 new logs give 3 rows, 250 give 10. The import itself takes all 250.
    const int shown = int(std::min<qsizetype>(m_plan.fresh.size(), kPreviewRows));
    m_preview->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        const Json &record = m_plan.fresh[r].record;
        // Read back as a WorkLog, so the hours shown are those the log itself works out from the
        // record.
        const WorkLog log = WorkLog::fromJson(record);
        // The direct reads need each planned record to hold these keys with these types. The first
        // 16 characters end at the minutes: "2025-03-07T09:30:00" is shown as "2025-03-07 09:30".
        const QStringList cells{QString::fromStdString(record["project_name"].get<std::string>()),
                                QString::fromStdString(record["start_time"].get<std::string>()).left(16).replace(QLatin1Char('T'), QLatin1Char(' ')),
                                QString::fromStdString(record["end_time"].get<std::string>()).left(16).replace(QLatin1Char('T'), QLatin1Char(' ')),
                                TolvarUtils::formatDuration(log.workedHours().value_or(0)),
                                QString::number(record["break_minutes"].get<qint64>()),
                                QString::number(record["hourly_rate"].get<double>())};
        for (int c = 0; c < cells.size(); ++c)
            m_preview->setItem(r, c, new QTableWidgetItem(cells[c]));
    }

    QStringList problems;
    for (const Problem &problem : m_plan.problems)
        problems.append(QStringLiteral("Line %1: %2").arg(problem.line).arg(problem.reason));
    m_problems->setPlainText(problems.join(QLatin1Char('\n')));
    m_problems->setVisible(!problems.isEmpty());

    // The busy test matters when the mapping is edited during a request: the replan must not
    // enable the button again.
    m_import->button()->setEnabled(m_stored && m_storedProblem.isEmpty() && m_plan.refusal.isEmpty()
                                   && !m_plan.fresh.isEmpty() && !m_import->isBusy());
    m_import->button()->setText(m_plan.fresh.isEmpty() ? QStringLiteral("IMPORT")
                                                       : QStringLiteral("IMPORT %1").arg(m_plan.fresh.size()));
}

// Sends the new rows in one request and gives true only if it went through. The caller closes the
// dialog on true, so a failure leaves the plan on screen.
QCoro::Task<bool> ImportDialog::importRows()
{
    // Checked here as well as on the button, because the method is public and can be called
    // without a click.
    if (m_import->isBusy() || m_plan.fresh.isEmpty() || !m_stored)
        co_return false;
    QPointer<ImportDialog> self(this);
    // Noted before the wait, since the result has to be shown even if the dialog is gone by then.
    QPointer<QWidget> window = this->window();
    JsonList records;
    // The rows are copied out of the plan, because an edit during the request rebuilds m_plan.
    records.reserve(size_t(m_plan.fresh.size()));
    for (const Row &row : m_plan.fresh)
        records.push_back(row.record);
    m_import->setBusy(true);
    std::exception_ptr failure;
    qsizetype stored = 0;
    try {
        // Named, not a temporary of the co_await expression.
        ApiClient::Progress progress = [button = QPointer<BusyButton>(m_import)](qint64 done, qint64 total) {
            if (button)
                button->setProgress(DataExport::progressText(done, total));
        };
        // The number reported is that of the logs the backend returned, not of the rows sent.
        stored = qsizetype((co_await ApiClient::instance().createWorkLogs(std::move(records), std::move(progress))).size());
    } catch (...) {
        failure = std::current_exception();
    }
    // Sent even when the dialog has been closed, because the logs are stored either way.
    if (!failure)
        TolvarRefresh::instance().send();
    if (self)
        m_import->setBusy(false);
    if (failure) {
        // Shown on the dialog while it lives, otherwise on the window it was opened in.
        reportFailure(self ? static_cast<QWidget *>(self) : window.data(), QStringLiteral("Import failed: "),
                      QStringLiteral("Nothing was imported: "), failure);
        // With the busy state over, this enables IMPORT again, so the same rows can be sent once
        // more.
        if (self)
            replan();
        co_return false;
    }
    if (window)
        MessageBar::show(window, QStringLiteral("Imported %1 work %2").arg(stored).arg(stored == 1 ? QStringLiteral("log") : QStringLiteral("logs")),
                         MessageBar::Tone::success);
    co_return true;
}

} // namespace tolvar
