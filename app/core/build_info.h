#pragma once

#include <QString>

namespace tolvar {

// What the build was configured with (see the top-level CMakeLists.txt).
namespace BuildInfo {

// The version of the project, e.g. "1.4.2".
QString version();
// The product version, with the build number after a plus sign when the build has one.
QString productVersion();
// The minisign public key that update archives are checked against; empty when none was set.
QString updatePublicKey();

} // namespace BuildInfo

} // namespace tolvar
