#pragma once

#include "core/bookkeeping/bookkeeping_controller.h"

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace tolvar {

// How the bookkeeping screens tell the user that a change did not go through: a red bar at
// the bottom of the window with the short reason ("Could not reach the server", else the
// backend's own message). The controller has already written its line to the debug log.
namespace BookkeepingFeedback {

// The reason shown for a failed change.
QString reason(const BookkeepingController::Outcome &outcome);

// Shows the red bar in the window of `anyWidget` when the change failed (nothing when it
// succeeded or the window is gone); true when it failed.
bool report(QWidget *anyWidget, const BookkeepingController::Outcome &outcome);

// A change started from a panel without waiting for it (a delete, marking an invoice paid):
// its failure is reported in the window of `context`, even when the panel is gone by then.
void runDetached(QWidget *context, QCoro::Task<BookkeepingController::Outcome> change);

// A document built and handed to the print/share service without holding the panel: a failure
// writes `failurePrefix` and the reason to the debug log and shows both in a red bar in the
// window of `context` (the panel may be gone by then, the window is not).
void runDocument(QWidget *context, QCoro::Task<> document, const QString &failurePrefix);

} // namespace BookkeepingFeedback

} // namespace tolvar
