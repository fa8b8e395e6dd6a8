/*
 * Builds the tables that validation, rendering and the SQL statements all work from: a member
 * listed here is checked, bound, selected and written out in the order given. A member's index in
 * `fields` is also its bit in the stored whole_numbers mask, so moving or inserting members makes
 * masks already stored read wrongly. The shapes are function-local statics handed out by
 * reference, and imageMemberOf compares their addresses, so pass them on by reference and do not
 * copy them.
 */
#include "resources/record_shapes.h"

#include <QStringList>

namespace tolvar {

namespace {

FieldShape text(const char *key, bool required = false) { return {key, Kind::Text, required, !required, nullptr, {}}; }
// A left-out member gets the fallback, but an explicit null is refused, since the field is not
// nullable. With an empty `allowed` any text passes that check, as for an expense's category.
FieldShape textOr(const char *key, const char *fallback, std::vector<QString> allowed = {})
{
    return {key, Kind::Text, false, false, Json(fallback), std::move(allowed)};
}
// The fallback is the floating-point 0.0, so a left-out number leaves its whole-numbers bit clear,
// while a sent 0 sets it.
FieldShape number(const char *key, bool required = false) { return {key, Kind::Number, required, false, Json(0.0), {}}; }
FieldShape date(const char *key, Kind kind, bool required) { return {key, kind, required, !required, nullptr, {}}; }
FieldShape items() { return {"line_items", Kind::Items, false, false, Json::array(), {}}; }

std::vector<FieldShape> lineItemFields()
{
    return {textOr("description", ""), number("hours"), number("rate"), number("amount")};
}

} // namespace

const RecordShape &workLogShape()
{
    static const RecordShape shape{
        QStringLiteral("work-logs"),
        QStringLiteral("work_logs"),
        {text("project_name", true), date("start_time", Kind::DateTime, true), date("end_time", Kind::DateTime, true),
         number("hourly_rate"), number("daily_flat_rate"), {"break_minutes", Kind::Integer, false, false, Json(0), {}},
         {"include_break", Kind::Boolean, false, false, Json(false), {}}, number("saved_tax")},
        QStringLiteral("start_time{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, {}, {}};
    return shape;
}

const RecordShape &clientShape()
{
    // name_key holds the case-folded name, so "anna" and "Anna" tie there and name{C} then puts
    // "Anna" first by its bytes.
    static const RecordShape shape{
        QStringLiteral("clients"),
        QStringLiteral("clients"),
        {text("name", true), text("email"), {"address", Kind::Address, false, true, nullptr, {}}, text("phone"),
         text("website"), text("logo")},
        QStringLiteral("name_key{C}, name{C}, created_at, id{C}"),
        "name", QStringLiteral("name_key"), {}, {}};
    return shape;
}

const RecordShape &expenseShape()
{
    static const RecordShape shape{
        QStringLiteral("expenses"),
        QStringLiteral("expenses"),
        {text("description", true), textOr("category", "Other"), number("amount", true), number("tax_percent"),
         date("expense_date", Kind::DateOrDateTime, true), text("receipt_url")},
        QStringLiteral("expense_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, {}, {}};
    return shape;
}

const RecordShape &invoiceShape()
{
    // line_items has index 7 but no column, so tax_percent uses mask bit 8 although seven columns
    // come before it.
    static const RecordShape shape{
        QStringLiteral("invoices"),
        QStringLiteral("invoices"),
        {text("invoice_number", true), text("client_name", true), text("client_email"), text("client_address"),
         date("issue_date", Kind::DateOrDateTime, true), date("due_date", Kind::DateOrDateTime, false),
         textOr("status", "Draft", {QStringLiteral("Draft"), QStringLiteral("Sent"), QStringLiteral("Paid")}), items(),
         number("tax_percent"), number("total_amount"), text("notes")},
        QStringLiteral("issue_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, QStringLiteral("invoice_items"), lineItemFields()};
    return shape;
}

const RecordShape &estimateShape()
{
    static const RecordShape shape{
        QStringLiteral("estimates"),
        QStringLiteral("estimates"),
        {text("estimate_number", true), text("client_name", true), text("client_email"), text("client_address"),
         date("issue_date", Kind::DateOrDateTime, true), textOr("status", "Draft"), items(), number("tax_percent"),
         number("total_amount"), text("notes")},
        QStringLiteral("issue_date{C} DESC, created_at DESC, id{C}"),
        nullptr, {}, QStringLiteral("estimate_items"), lineItemFields()};
    return shape;
}

const std::vector<const RecordShape *> &recordShapes()
{
    // keepMissingReplies and removeAllOfUser walk this list: a shape left out of it would keep its
    // rows when a user is removed.
    static const std::vector<const RecordShape *> shapes{&workLogShape(), &clientShape(), &expenseShape(), &invoiceShape(),
                                                         &estimateShape()};
    return shapes;
}

std::vector<const FieldShape *> columnsOf(const std::vector<FieldShape> &fields)
{
    // The pointers lead into `fields`, which must outlive the result; a temporary vector would
    // leave them dangling.
    std::vector<const FieldShape *> columns;
    for (const FieldShape &field : fields) {
        if (field.kind != Kind::Items)
            columns.push_back(&field);
    }
    return columns;
}

QString columnList(const std::vector<FieldShape> &fields)
{
    QStringList names;
    for (const FieldShape *field : columnsOf(fields))
        names.append(QLatin1String(field->key));
    return names.join(QStringLiteral(", "));
}

} // namespace tolvar
