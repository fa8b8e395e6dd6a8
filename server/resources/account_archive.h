#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace tolvar {

class Sql;
class ZipWriter;

namespace archive {

// Everything one user keeps, as the archive's files (see README.txt inside): the profile and
// each kind of record exactly as their routes return them, and the images inside the records
// as files of their own. Reads only the user's rows.
void writeAccount(Sql &sql, const QString &userId, ZipWriter &zip);

// The image file a stored image text holds: a data URL or plain base64 of the file's bytes.
struct Image
{
    QByteArray bytes;
    QString extension; // "png", "jpg", … from the bytes; "bin" when they are no known image
};
std::optional<Image> decodeImage(std::string_view text);

} // namespace archive
} // namespace tolvar
