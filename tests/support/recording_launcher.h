#pragma once

#include "core/platform/process_launcher.h"

#include <QList>

namespace tolvar {

// Records what would be started and whether the application would end. With `reallyStart`,
// programs are started for real (the installer script run end to end); the test process
// itself never ends.
class RecordingLauncher : public ProcessLauncher
{
public:
    struct Start
    {
        QString program;
        QStringList arguments;
        QString outputFile;
    };

    void startDetached(const QString &program, const QStringList &arguments, const QString &outputFile) override
    {
        starts.append({program, arguments, outputFile});
        if (reallyStart)
            SystemProcessLauncher().startDetached(program, arguments, outputFile);
    }
    void quit(int exitCode) override { quits.append(exitCode); }

    bool reallyStart = false;
    QList<Start> starts;
    QList<int> quits;
};

} // namespace tolvar
