#pragma once

#include <QString>
#include <QStringList>

namespace tolvar {

// Starts programs that outlive the application, and ends the application. Tests put a double
// in, so the install step can run without ending the test.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    // Starts `program` as a detached process: not a child of the application, its input from
    // the null device, its output into `outputFile` (the null device when empty). Throws
    // TolvarError with the reason when it cannot be started.
    virtual void startDetached(const QString &program, const QStringList &arguments, const QString &outputFile) = 0;

    // Ends the application with the exit code once the event loop gets there.
    virtual void quit(int exitCode) = 0;
};

class SystemProcessLauncher : public ProcessLauncher
{
public:
    void startDetached(const QString &program, const QStringList &arguments, const QString &outputFile) override;
    void quit(int exitCode) override;
};

} // namespace tolvar
