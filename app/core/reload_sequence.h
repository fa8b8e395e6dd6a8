#pragma once

#include <QtGlobal>

namespace tolvar {

// Orders overlapping reloads of one list. Each reload takes a ticket when it starts; its reply
// may replace the list only when it is newer than the reply already shown (replies can arrive
// in any order: the server, and the worker threads that parse long ones, finish when they
// finish). The list counts as loading while any reload runs. `invalidate()` makes every reload
// still in flight too old to be shown: the account changed, and their replies are another
// account's.
//
//     const quint64 ticket = m_reloads.begin();
//     ... co_await the reply (succeeded or not) ...
//     if (m_reloads.end(ticket, succeeded)) replace the list;
//     isLoading = m_reloads.isRunning();
class ReloadSequence
{
public:
    quint64 begin()
    {
        ++m_running;
        return ++m_issued;
    }

    // The reload `ticket` has ended. True when its reply is to be shown.
    bool end(quint64 ticket, bool succeeded)
    {
        if (m_running > 0)
            --m_running;
        if (!succeeded || ticket <= m_shown)
            return false;
        m_shown = ticket;
        return true;
    }

    bool isRunning() const { return m_running > 0; }

    void invalidate() { m_shown = m_issued; }

private:
    quint64 m_issued = 0;
    quint64 m_shown = 0;
    int m_running = 0;
};

} // namespace tolvar
