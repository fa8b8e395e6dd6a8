#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

namespace tolvar {

class Sql;

// A release of a product that the app may offer as an update.
struct Release
{
    QString id;
    QString product;
    QString version;
    QString updateUrl;
    std::optional<QString> notes;
    bool mandatory = false;
    std::optional<QString> downloadUrl;
    std::optional<QString> signature; // the archive's minisign signature (the .minisig file's text)
    std::optional<qint64> downloadSize; // the archive's size in bytes: the app stops a download beyond it
    qint64 createdAt = 0;

    Json updateInfo() const;
};

// Dotted versions compared number by number; a missing or non-numeric part counts as 0.
int compareVersions(const QString &a, const QString &b);

// Why a text is not a prehashed minisign signature, or an empty text.
QString minisignShapeProblem(const QString &signature);

// The reason a release cannot be stored, or an empty text.
QString releaseProblem(const Release &release);

namespace releases {

std::vector<Release> list(Sql &sql, const std::optional<QString> &product);
std::optional<Release> latest(Sql &sql, const QString &product);
void add(Sql &sql, const Release &release); // throws DbError (unique) when the version exists
bool remove(Sql &sql, const QString &product, const QString &version);

} // namespace releases
} // namespace tolvar
