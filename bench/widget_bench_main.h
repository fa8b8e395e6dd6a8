#pragma once

#include "ui/widgets/theme.h"

#include <QApplication>
#include <benchmark/benchmark.h>

// The main of a benchmark that needs widgets: offscreen unless told otherwise, the window's
// theme, `world` built once before the timings.
template <typename BuildWorld>
int runWidgetBenchmarks(int argc, char **argv, BuildWorld world)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    QApplication app(argc, argv);
    tolvar::Theme::apply(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    world();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
