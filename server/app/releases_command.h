#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace tolvar {

// "releases add|list|remove": the releases the update check offers, kept in the same database.
int runReleasesCommand(const QStringList &arguments, const QProcessEnvironment &environment);

} // namespace tolvar
