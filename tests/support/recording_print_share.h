#pragma once

#include "core/backend/api_exception.h"
#include "core/platform/print_share.h"

#include <QList>

namespace tolvar {

// Stands in for the preview: builds each document at once and keeps its name and bytes.
class RecordingPrintShare : public PrintShareService
{
public:
    struct Document
    {
        QString name;
        QByteArray bytes;
    };

    QCoro::Task<> layoutPdf(QString name, Build build) override
    {
        if (failure)
            throw TolvarError(*failure);
        QByteArray bytes = co_await build(QPageSize(QPageSize::Letter));
        documents.append(Document{std::move(name), std::move(bytes)});
    }

    QCoro::Task<bool> saveFile(QString name, QString, QByteArray bytes) override
    {
        if (failure)
            throw TolvarError(*failure);
        if (cancelSaves)
            co_return false;
        documents.append(Document{std::move(name), std::move(bytes)});
        co_return true;
    }

    // Large files go into `folder` under the name offered.
    QCoro::Task<std::optional<QString>> chooseSavePath(QString name, QString) override
    {
        if (failure)
            throw TolvarError(*failure);
        if (cancelSaves)
            co_return std::nullopt;
        if (folder.isEmpty())
            throw TolvarError(QStringLiteral("No folder for saved files"));
        co_return folder + QLatin1Char('/') + name;
    }

    QList<Document> documents;
    QString folder;
    bool cancelSaves = false; // the user cancels every save dialog
    std::optional<QString> failure; // the service refuses with this text
};

} // namespace tolvar
