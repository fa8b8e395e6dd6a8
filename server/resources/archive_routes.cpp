// GET /api/account/export: the whole account as one ZIP, sent while it is written, so a large
// account costs the server no more memory than a small one.
#include "core/clock.h"
#include "core/row_budget.h"
#include "core/services.h"
#include "http/reply_stream.h"
#include "http/router.h"
#include "resources/account_archive.h"
#include "resources/zip_writer.h"
#include "storage/database.h"

#include <QDateTime>

namespace tolvar {

void addArchiveRoutes(Router &router, Services &services)
{
    Database &db = services.database;
    router.add("GET", QStringLiteral("/api/account/export"), Access::SignedIn, [&db](Context &c) {
        // Never answered on a connection's own thread: the archive always goes out in pieces.
        if (RowBudget::active())
            throw RowBudget::Spent{};
        ReplyStream *stream = ReplyStream::current();
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
        const QByteArray name = "tolvar-hours-export-" + now.date().toString(Qt::ISODate).toLatin1() + ".zip";
        Response response;
        response.contentType = "application/zip";
        response.headers.append(qMakePair(QByteArray("Content-Disposition"), "attachment; filename=\"" + name + '"'));
        QByteArray whole; // without a stream (never on a served connection): the archive in one body
        ZipWriter zip(
            [&](QByteArray piece) {
                if (stream)
                    stream->push(std::move(piece));
                else
                    whole.append(piece);
            },
            now);
        if (stream)
            stream->setHead(response.contentType, response.headers);
        db.read([&](Sql &sql) { archive::writeAccount(sql, c.userId, zip); });
        zip.finish();
        response.streamed = stream != nullptr;
        response.body = std::move(whole);
        return response;
    }, Cost::Read);
}

} // namespace tolvar
