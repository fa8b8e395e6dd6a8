#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tolvar {

class BookkeepingController;
class ModalOverlay;

// An invoice number is meant to name one invoice. Saving a number that another invoice of the
// account already carries asks first, naming both invoices; "SAVE ANYWAY" saves, "CANCEL" (or
// Escape, or a click beside the question) goes back to the dialog with nothing sent. A number
// no invoice carries saves at once.
namespace InvoiceNumberPrompt {

// Calls `save` now when `number` is free, else after "SAVE ANYWAY" and only while `dialog`
// still exists. The question, when one is asked, is returned.
ModalOverlay *saveUnlessTaken(QWidget *dialog, const BookkeepingController &bookkeeping, const QString &number,
                              const QString &clientName, std::function<void()> save);

// The question's text.
QString question(const QString &number, const QString &takenBy, const QString &issued, const QString &clientName);

} // namespace InvoiceNumberPrompt

} // namespace tolvar
