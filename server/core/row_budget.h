#pragma once

#include <utility>

namespace tolvar {

// How many rows a read may still take on this thread. A connection's own thread answers short
// reads itself (no hand-over to another thread and back); a read that turns out long stops with
// Spent before it has written anything and is handed to the reader threads instead, so it never
// holds up the other connections of that thread.
class RowBudget
{
public:
    // Not a std::exception, so no route's error handling takes it for a failure.
    struct Spent
    {
    };

    explicit RowBudget(int rows) : m_previous(std::exchange(t_left, rows)) {}
    ~RowBudget() { t_left = m_previous; }
    RowBudget(const RowBudget &) = delete;
    RowBudget &operator=(const RowBudget &) = delete;

    // Whether this thread reads under a budget (a reply may then not grow long either).
    static bool active() { return t_left >= 0; }

    // One more row read; throws Spent when the budget is used up. Without a budget, nothing.
    static void take()
    {
        if (t_left >= 0 && t_left-- == 0)
            throw Spent{};
    }

private:
    int m_previous;
    static inline thread_local int t_left = -1; // -1: no budget on this thread
};

} // namespace tolvar
