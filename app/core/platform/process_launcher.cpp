/*
 * Runs other programs through a local QProcess that only carries the settings for one detached
 * start, and ends this application through Qt's event loop.
 */
#include "core/platform/process_launcher.h"

#include "core/backend/api_exception.h"

#include <QCoreApplication>
#include <QProcess>

namespace tolvar {

void SystemProcessLauncher::startDetached(const QString &program, const QStringList &arguments, const QString &outputFile)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    const QString output = outputFile.isEmpty() ? QProcess::nullDevice() : outputFile;
    process.setStandardOutputFile(output);
    // Output and errors share one file: opening it for output truncates it, and Append keeps the
    // second opening from doing so again.
    process.setStandardErrorFile(output, QIODevice::Append);
    if (!process.startDetached())
        throw TolvarError(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
}

void SystemProcessLauncher::quit(int exitCode) { QCoreApplication::exit(exitCode); }

} // namespace tolvar
