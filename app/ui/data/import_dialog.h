#pragma once

#include "core/data/work_log_import.h"
#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace tolvar {

class AppControllers;
class BusyButton;
class ModalOverlay;

// "IMPORT WORK LOGS": a CSV file in, a mapping of its columns (recognised from the header,
// editable), a preview of the first logs as they will be stored with the counts of new,
// duplicate and unreadable rows, then IMPORT stores every new log in one request, or none.
// Stored logs are never changed.
class ImportDialog : public DialogCard
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kPreviewRows = 10;

    explicit ImportDialog(AppControllers &controllers, QWidget *parent = nullptr);
    static ModalOverlay *open(QWidget *anyWidget, AppControllers &controllers);

    // Reads the stored logs duplicates are judged against; the dialog starts it when shown.
    QCoro::Task<> loadStored();
    // A chosen file (the picker calls this).
    void setFile(const QString &name, const QByteArray &bytes);
    // Stores the new rows; true when the backend took them all.
    QCoro::Task<bool> importRows();

    const WorkLogImport::Plan &plan() const { return m_plan; }
    const WorkLogImport::Mapping &mapping() const { return m_mapping; }
    QComboBox *columnChoice(WorkLogImport::Field field) const { return m_columns[size_t(field)]; }
    QPushButton *importButton() const;
    QLabel *countsLabel() const { return m_counts; }

private:
    QCoro::Task<> chooseFile();
    void mappingEdited();
    void replan();

    AppControllers &m_controllers;
    std::optional<WorkLogList> m_stored;
    QString m_storedProblem;
    std::optional<Csv::Table> m_table;
    WorkLogImport::Mapping m_mapping;
    WorkLogImport::Plan m_plan;
    bool m_filling = false;

    QLabel *m_fileName;
    QLabel *m_format;
    std::array<QComboBox *, WorkLogImport::kFieldCount> m_columns{};
    QComboBox *m_dateOrder;
    QCheckBox *m_decimalComma;
    QLabel *m_counts;
    QTableWidget *m_preview;
    QPlainTextEdit *m_problems;
    BusyButton *m_import;
};

} // namespace tolvar
