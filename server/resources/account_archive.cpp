// The whole-account archive: one ZIP, written as the rows are read.
#include "resources/account_archive.h"

#include "accounts/crypto.h"
#include "resources/profiles.h"
#include "resources/record_text.h"
#include "resources/records.h"
#include "resources/zip_writer.h"
#include "storage/database.h"

#include <array>
#include <cstring>

namespace tolvar {
namespace archive {

namespace {

// Goes to the user word for word. The entry and folder names are repeated here by hand, so a
// change to those written by writeAccount() needs a change here too.
const char kReadme[] = R"(Tolvar Hours - your account's data

This archive holds everything your account keeps on the server, as it was when it was made.
The JSON files are exactly what the app receives from the server, so they can be read by any
program that reads JSON (UTF-8, ISO 8601 dates and times).

profile.json    your business profile (name, company, address, contact, currency, clock);
                not present when no profile was ever saved
work-logs.json  every work log: project, start and end, rates, break, set-aside tax
clients.json    every client, with its logo as base64 text in "logo"
expenses.json   every expense, with its receipt as base64 text in "receipt_url"
invoices.json   every invoice with its line items
estimates.json  every estimate with its line items
receipts/       the receipts as image files, named by the "id" of their expense
logos/          the clients' logos as image files, named by the "id" of their client

Each file in receipts/ and logos/ is the image decoded from the record's base64 text; its
ending follows the image's kind (.bin when it is none the app knows). A text that is not
base64 stays only in the JSON file. The company logo on your invoices is kept on your computer
by the app, not on the server, and is therefore not in this archive.
)";

// A file name from the record's id, which the server made; any other id is numbered instead,
// so no name ever comes from what a user typed.
QString imageName(const char *folder, std::string_view id, int position, const QString &extension)
{
    const QString text = QString::fromUtf8(id.data(), qsizetype(id.size()));
    // A UUID holds no slash or dot, so it cannot lead out of the folder. Any other id gives a name
    // like "receipts/record-3.jpg".
    const QString stem = isUuid(text) ? text : QStringLiteral("record-%1").arg(position);
    return QLatin1String(folder) + QLatin1Char('/') + stem + QLatin1Char('.') + extension;
}

void writeImages(Sql &sql, const RecordShape &shape, const QString &userId, const char *folder, ZipWriter &zip)
{
    // The shape must have an image member, as the result is used without a check; the two shapes
    // passed by writeAccount() are meant to have one.
    const std::optional<records::ImageMember> image = records::imageMemberOf(shape);
    // Column and table names cannot be bound as parameters, so they come from the record shape;
    // the user id is bound.
    const QString column = QLatin1String(image->key);
    // In the list's order, which its index gives: sorting rows of this size would hold them all.
    auto q = sql.cursor(QStringLiteral("SELECT id, %1 FROM %2 WHERE user_id = ? AND %1 IS NOT NULL AND %1 <> '' ORDER BY %3")
                            .arg(column, shape.table, records::orderClause(sql, shape)),
                        {userId});
    int position = 0;
    while (q->next()) {
        // Counts before decoding, so a text that is skipped still uses up its number, and no two
        // rows of a folder share one.
        ++position;
        const std::optional<Image> decoded = decodeImage(q->text(1));
        if (!decoded)
            continue; // not an image's base64: it stays in the JSON file
        // Stored without deflate, because common image formats are compressed already and would
        // hardly shrink.
        zip.add(imageName(folder, q->text(0), position, decoded->extension), decoded->bytes, ZipWriter::Method::Stored);
    }
}

bool startsWith(const QByteArray &bytes, std::string_view prefix, qsizetype at = 0)
{
    // The size check comes first, so a short file is a plain mismatch and nothing is read past its
    // end. "WEBP" at 8 needs at least 12 bytes.
    return bytes.size() >= at + qsizetype(prefix.size()) && std::memcmp(bytes.constData() + at, prefix.data(), prefix.size()) == 0;
}

// Goes by the leading bytes alone; a type named in a data URL is not consulted.
QString extensionOf(const QByteArray &bytes)
{
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"))
        return QStringLiteral("png");
    if (startsWith(bytes, "\xff\xd8\xff"))
        return QStringLiteral("jpg");
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a"))
        return QStringLiteral("gif");
    // RIFF is a container used for sound and video too, so the kind at byte 8 must match as well.
    if (startsWith(bytes, "RIFF") && startsWith(bytes, "WEBP", 8))
        return QStringLiteral("webp");
    if (startsWith(bytes, "BM"))
        return QStringLiteral("bmp");
    // These signatures contain a NUL, so their length is given. Taken as C strings they would end
    // after 3 and 2 bytes and match too much.
    if (startsWith(bytes, std::string_view("II*\0", 4)) || startsWith(bytes, std::string_view("MM\0*", 4)))
        return QStringLiteral("tif");
    if (startsWith(bytes, "%PDF-"))
        return QStringLiteral("pdf");
    // The first four bytes hold the length of the box, so the comparison starts at byte 4.
    if (startsWith(bytes, "ftypheic", 4) || startsWith(bytes, "ftypheix", 4) || startsWith(bytes, "ftypmif1", 4))
        return QStringLiteral("heic");
    return QStringLiteral("bin");
}

} // namespace

std::optional<Image> decodeImage(std::string_view text)
{
    // A data URL carries its base64 after the comma.
    if (text.substr(0, 5) == "data:") {
        const size_t comma = text.find(',');
        // The mark must stand before the comma, as in "data:image/png;base64,...". A data URL
        // without it holds its content in another encoding and is refused.
        if (comma == std::string_view::npos || text.substr(0, comma).find(";base64") == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(comma + 1);
    }
    // The text is wrapped without a copy, which is enough as decoding ends before this function
    // returns. Aborting on errors matters: by default Qt skips foreign characters and would make
    // bytes out of any text. A line break inside the base64 is therefore an error too.
    const auto result = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!result || result.decoded.isEmpty())
        return std::nullopt;
    Image image;
    image.bytes = result.decoded;
    image.extension = extensionOf(image.bytes);
    return image;
}

// Entries are written strictly one after another, each ended before the next begins. The lists and
// images come from separate queries, so they show the same moment only if the caller runs them all
// within one consistent read.
void writeAccount(Sql &sql, const QString &userId, ZipWriter &zip)
{
    zip.add(QStringLiteral("README.txt"), QByteArray(kReadme), ZipWriter::Method::Deflated);
    // No saved profile means no entry at all, as the README says, and not an empty file.
    if (const std::optional<Json> profile = profiles::load(sql, userId))
        zip.add(QStringLiteral("profile.json"), dumpJson(*profile), ZipWriter::Method::Deflated);
    for (const RecordShape *shape : recordShapes()) {
        zip.begin(shape->path + QStringLiteral(".json"), ZipWriter::Method::Deflated);
        // The list goes into the open entry piece by piece, so the whole JSON text need not be put
        // together here first.
        records::writeListTo(sql, *shape, userId, [&zip](QByteArray piece) { zip.write(piece); });
        zip.end();
    }
    // Reads the expenses and clients a second time: their JSON entries keep the base64 text, and
    // these add the decoded files.
    writeImages(sql, expenseShape(), userId, "receipts", zip);
    writeImages(sql, clientShape(), userId, "logos", zip);
}

} // namespace archive
} // namespace tolvar
