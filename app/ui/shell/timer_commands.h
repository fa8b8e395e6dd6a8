#pragma once

#include <QString>

namespace tolvar {

class TimerController;
class TolvarSuiteApp;

// The timer at hand without the window: what `tolvar-hours --timer <verb>` asks the running
// app, and the tray menu does the same. Verbs: "toggle" (start or hold), "break" (start or end
// a coffee break), "finish" (the finish dialog in the window), "status".
namespace TimerCommands {

// "running work 01:02:03 break 00:05:00"; the state is idle, running, on_break or held.
QString statusLine(const TimerController &timer);

// Does `verb` in the running app. True with the status (or what was done) in `reply`; false
// with the reason when it could not be done (nobody signed in, no session, a recovered
// session waiting for its answer, an unknown verb).
bool run(TolvarSuiteApp &app, const QString &verb, QString &reply);

} // namespace TimerCommands

} // namespace tolvar
