#pragma once

#include "core/timetracking/timer_state.h"

#include <QString>

#include <functional>

class QWidget;

namespace tolvar {

class ModalOverlay;

// "SESSION RECOVERED": a session of this account was still counting when the app was lost.
// It says when the session started and when the app was last seen running, and asks what
// to do: "RESUME" (the time between counts as work), "FINISH AT <HH:MM last seen>" or
// "DISCARD". It has no other way out.
class SessionRecoveryDialog
{
public:
    struct Answers
    {
        std::function<void()> resume;
        std::function<void()> finishAtLastSeen;
        std::function<void()> discard;
    };

    static QString finishText(const QDateTime &lastSeen); // "FINISH AT 14:05", local time
    static QString startedText(const TimerState &state);
    static QString lastSeenText(const TimerState &state);

    static ModalOverlay *open(QWidget *context, const TimerState &state, Answers answers);
};

} // namespace tolvar
