#pragma once

#include <QString>

namespace tolvar {

// The application's own product version, such as "1.4.2" or "1.4.2+318" with a build number.
// Tests put a fixed text in.
class AppVersion
{
public:
    virtual ~AppVersion() = default;
    virtual QString productVersion() const = 0;

    // The product version up to its first plus sign: what releases are compared with.
    QString version() const;
};

// On Windows the "ProductVersion" of the running executable's version information; elsewhere
// the version this build was made with (the same text the Windows resource carries).
class ExecutableVersion : public AppVersion
{
public:
    QString productVersion() const override;
};

class FixedVersion : public AppVersion
{
public:
    explicit FixedVersion(QString text) : m_text(std::move(text)) {}
    QString productVersion() const override { return m_text; }

private:
    QString m_text;
};

} // namespace tolvar
