#pragma once

#include "core/platform/print_share.h"

// Writes every document into one folder under its name (replacing an older file of that
// name) and completes; for headless runs and automation (TOLVAR_DOCUMENTS_DIR).
class FolderPrintShare : public PrintShareService
{
public:
    explicit FolderPrintShare(QString folder);

    QCoro::Task<> layoutPdf(QString name, Build build) override;

    // Where a document of that name goes: only its last path part counts, so a name can never
    // point outside the folder.
    QString pathFor(const QString &name) const;

private:
    QString m_folder;
};
