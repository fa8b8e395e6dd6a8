#pragma once

#include "core/platform/print_share.h"

namespace tolvar {

// Writes every document into one folder under its name and completes; for headless runs and
// automation (TOLVAR_DOCUMENTS_DIR). A document never replaces another: a second one of the
// same name is written as "<name> (2).pdf", then " (3)", and so on.
class FolderPrintShare : public PrintShareService
{
public:
    explicit FolderPrintShare(QString folder);

    QCoro::Task<> layoutPdf(QString name, Build build) override;
    QCoro::Task<bool> saveFile(QString name, QString filter, QByteArray bytes) override;
    // A free name in the folder, which is made if missing.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString name, QString filter) override;

    // Where a document of that name goes while the folder holds none of that name: only its
    // last path part counts, so a name can never point outside the folder.
    QString pathFor(const QString &name) const;

    // The file name under which `file` can be written into `folder` without replacing what is
    // there: `file` itself when free, else " (2)", " (3)" … before its extension. "Save PDF…"
    // offers the same.
    static QString freeName(const QString &folder, const QString &file);

private:
    void write(const QString &name, const QByteArray &bytes);

    QString m_folder;
};

} // namespace tolvar
