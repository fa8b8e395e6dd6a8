/*
 * Decides whether a release may be stored, keeps releases in the `releases` table and picks the
 * one to offer. releaseProblem() checks a candidate field by field and hands its signature to
 * minisignShapeProblem(), which looks at the form only and verifies nothing cryptographically.
 * add() runs none of these checks, so a caller has to run releaseProblem() first. latest() reads a
 * product's rows through list() and chooses with compareVersions(), because dotted versions do not
 * sort correctly as text. Reading and inserting both depend on the column order in kColumns.
 */
#include "updates/releases.h"

#include "storage/database.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace tolvar {

namespace {

// Accepts a line only if it decodes to exactly `size` bytes, so a truncated signature gives
// nullopt rather than a short array. Surrounding blanks are trimmed first because the decoding
// option rejects characters outside the base64 alphabet.
std::optional<QByteArray> base64Line(const QString &line, qsizetype size)
{
    const auto decoded = QByteArray::fromBase64Encoding(line.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QString minisignShapeProblem(const QString &signature)
{
    // CRLF endings and blank lines at the end are tolerated: four lines that each end in "\r\n"
    // split into five parts, and the empty fifth is dropped before the count.
    QStringList lines = signature.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || !lines[0].startsWith(QLatin1String("untrusted comment:"))
        || !lines[2].startsWith(QLatin1String("trusted comment: ")))
        return QStringLiteral("expected the four lines of a .minisig file");
    // A minisign signature line holds 2 bytes of algorithm, 8 of key id and 64 of Ed25519
    // signature, 74 in all. The fourth line is the bare 64-byte signature that also covers the
    // trusted comment.
    const std::optional<QByteArray> signed_ = base64Line(lines[1], 2 + 8 + 64);
    if (!signed_ || !base64Line(lines[3], 64))
        return QStringLiteral("the signature lines are not minisign's base64");
    // The app checks archives piece by piece, which only the prehashed form allows.
    if (!signed_->startsWith("ED"))
        return QStringLiteral("sign with minisign's default (prehashed) form, not the legacy one");
    return {};
}

Json Release::updateInfo() const
{
    // Absent optionals become explicit nulls, so a client finds the same seven members in each
    // reply.
    Json info = Json::object();
    info["latest_version"] = jstr(version);
    info["update_url"] = jstr(updateUrl);
    info["release_notes"] = notes ? jstr(*notes) : Json(nullptr);
    info["is_mandatory"] = mandatory;
    info["download_url"] = downloadUrl ? jstr(*downloadUrl) : Json(nullptr);
    info["signature"] = signature ? jstr(*signature) : Json(nullptr);
    info["download_size"] = downloadSize ? Json(*downloadSize) : Json(nullptr);
    return info;
}

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // Runs to the longer list; value() gives an empty text past the end, which converts to 0. So
    // 1.4 equals 1.4.0, and 1.10 is above 1.9.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qulonglong x = left.value(i).toULongLong();
        const qulonglong y = right.value(i).toULongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString releaseProblem(const Release &release)
{
    static const QRegularExpression versionShape(QStringLiteral("^\\d{1,9}(\\.\\d{1,9}){0,3}$"));
    if (release.product.trimmed().isEmpty())
        return QStringLiteral("the product is empty");
    if (!versionShape.match(release.version).hasMatch())
        return QStringLiteral("the version must be dotted numbers such as 1.4.2");
    const QUrl page(release.updateUrl, QUrl::StrictMode);
    if (!page.isValid() || (page.scheme() != QLatin1String("https") && page.scheme() != QLatin1String("http"))
        || page.host().isEmpty())
        return QStringLiteral("the update URL must be an http(s) address");
    if (release.downloadUrl) {
        // Archives travel over TLS; plain HTTP only from this machine, for trying things out.
        const QUrl archive(*release.downloadUrl, QUrl::StrictMode);
        QHostAddress host;
        const bool loopback = archive.host() == QLatin1String("localhost")
            || (host.setAddress(archive.host()) && host.isLoopback());
        if (!archive.isValid() || archive.host().isEmpty()
            || !(archive.scheme() == QLatin1String("https") || (archive.scheme() == QLatin1String("http") && loopback)))
            return QStringLiteral("the download URL must be an https address");
    }
    if (release.downloadSize && (!release.downloadUrl || *release.downloadSize <= 0))
        return QStringLiteral("a download size needs a download URL and is a whole number of bytes above 0");
    if (release.downloadUrl && !release.signature)
        return QStringLiteral("an archive needs its minisign signature: the app installs signed archives only");
    if (release.signature) {
        if (const QString problem = minisignShapeProblem(*release.signature); !problem.isEmpty())
            return QStringLiteral("the signature is not minisign's: ") + problem;
        // The app installs an archive only when its signed comment names the offered version.
        static const QRegularExpression comment(QStringLiteral("^trusted comment: tolvar-hours (\\S+) [a-z0-9_]+-[a-z0-9_]+\\r?$"),
                                                QRegularExpression::MultilineOption);
        // Only the third line can match: the shape check has already tied the first to "untrusted
        // comment:", and the second and fourth are pure base64.
        const QRegularExpressionMatch match = comment.match(*release.signature);
        if (!match.hasMatch())
            return QStringLiteral("the signature's trusted comment must name the release as scripts/sign-release writes it "
                                  "(\"tolvar-hours VERSION PLATFORM\")");
        // Compared as numbers, so a signature naming 1.4 fits release 1.4.0.
        if (compareVersions(match.captured(1), release.version) != 0)
            return QStringLiteral("the signature is for version %1, not %2").arg(match.captured(1), release.version);
    }
    return {};
}

namespace releases {

namespace {

// The order is a contract: readRelease() reads by index and add() binds in this sequence, so a new
// column has to be added in all three places.
const QString kColumns = QStringLiteral(
    "id, product, version, update_url, release_notes, is_mandatory, download_url, signature, created_at, download_size");

Release readRelease(const Query &q)
{
    // The struct has downloadSize before createdAt, but the columns come the other way round (8 is
    // created_at, 9 is download_size). The nullopt holds the place until the size is read below.
    Release release{q.text(0), q.text(1), q.text(2), q.text(3), q.optionalText(4), q.boolean(5),
                    q.optionalText(6), q.optionalText(7), std::nullopt, q.integer(8)};
    if (!q.isNull(9))
        release.downloadSize = q.integer(9);
    return release;
}

} // namespace

std::vector<Release> list(Sql &sql, const std::optional<QString> &product)
{
    Query q = sql.query(QStringLiteral("SELECT %1 FROM releases%2 ORDER BY product%3, created_at")
                            .arg(kColumns, product ? QStringLiteral(" WHERE product = ?") : QString(),
                                 sql.database().byteOrder()));
    // Binds under the same condition that put the placeholder into the SQL; the two have to stay
    // in step.
    if (product)
        q.bind(*product);
    q.exec();
    std::vector<Release> found;
    while (q.next())
        found.push_back(readRelease(q));
    return found;
}

std::optional<Release> latest(Sql &sql, const QString &product)
{
    std::optional<Release> best;
    for (Release &release : list(sql, product)) {
        // On equal versions, such as 1.4 and 1.4.0, the later createdAt wins, and on equal times
        // the later row of the list. Moving out of the loop variable is fine because each element
        // is visited once.
        if (!best || compareVersions(release.version, best->version) > 0
            || (compareVersions(release.version, best->version) == 0 && release.createdAt >= best->createdAt))
            best = std::move(release);
    }
    return best;
}

void add(Sql &sql, const Release &release)
{
    sql.query(QStringLiteral("INSERT INTO releases (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kColumns))
        .bind(release.id)
        .bind(release.product)
        .bind(release.version)
        .bind(release.updateUrl)
        .bind(release.notes)
        .bind(release.mandatory)
        .bind(release.downloadUrl)
        .bind(release.signature)
        .bind(release.createdAt)
        .bind(release.downloadSize ? QVariant(*release.downloadSize) : QVariant(QMetaType::fromType<qint64>()))
        .exec();
}

bool remove(Sql &sql, const QString &product, const QString &version)
{
    // Matches the version as text, unlike compareVersions(): removing 1.4 leaves 1.4.0 in place
    // and returns false if nothing else matched.
    Query q = sql.query(QStringLiteral("DELETE FROM releases WHERE product = ? AND version = ?"));
    q.bind(product).bind(version).exec();
    return q.rowsAffected() > 0;
}

} // namespace releases
} // namespace tolvar
