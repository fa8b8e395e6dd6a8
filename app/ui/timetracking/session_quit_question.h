#pragma once

#include <functional>

class QWidget;

namespace tolvar {

class ModalOverlay;

// Asked when the app is quit while a session is running or held: "A session is running."
// with "KEEP IT RUNNING" (it counts on while the app is closed), "FINISH NOW" and "CANCEL"
// (the app stays open). Escape and a click beside it cancel.
class SessionQuitQuestion
{
public:
    struct Answers
    {
        std::function<void()> keepRunning;
        std::function<void()> finishNow;
        std::function<void()> cancel;
    };

    static ModalOverlay *open(QWidget *context, Answers answers);
};

} // namespace tolvar
