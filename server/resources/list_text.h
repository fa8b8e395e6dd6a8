#pragma once

#include <array>
#include <utility>

#include <QtGlobal>

namespace tolvar {

// The list text of a record: the record's JSON exactly as the app reads it, kept in the column
// reply_json of its row, so that a list is the kept texts copied one after another. It holds
// because of these rules, which everything that writes a record keeps (records:: is the only
// code that does):
//
// 1. Every write of a record's columns or line items rewrites its text in the same transaction
//    (records::insert, update, markInvoicePaid). A row written any other way (by hand, by an
//    older server) loses its text through the tables' triggers; a list then writes that record
//    from its columns, and the clean-up (records::keepMissingReplies) keeps it soon after.
// 2. Three writers give the same bytes (record_text.h): from the values about to be stored (an
//    insert), from one stored row (after a write, or a read of a row without its text) and from
//    a user's rows as a list; each prints what the app's JSON writer prints (integers stay
//    integers, reals keep ".0").
// 3. On SQLite the work-log list is read from the index work_logs_by_user alone (its order and
//    the texts): the work-log shape's order is that index read backwards.
// 4. The tables below keep a list text; the line-item tables belong to the parent named with them.
inline constexpr std::array<const char *, 5> kListTextTables{"work_logs", "clients", "expenses", "invoices", "estimates"};
inline constexpr std::array<std::pair<const char *, const char *>, 2> kLineItemTables{
    std::pair{"invoice_items", "invoices"}, std::pair{"estimate_items", "estimates"}};

// reply_origin: who wrote the kept text. The server marks each text it writes with kWrittenNow;
// the triggers turn that into kKeptByServer and clear every text written without the mark (a
// row copied or changed by hand), which therefore never survives as stale. Texts kept before
// the mark existed are kUnchecked until the clean-up has compared them.
inline constexpr qint64 kUnchecked = 0;
inline constexpr qint64 kKeptByServer = 1;
inline constexpr qint64 kWrittenNow = 2;

} // namespace tolvar
