/*
 * Stands between a dialog's save and the actual sending: it looks the number up in the bookkeeping
 * controller and either runs the callback at once or opens an overlay over the dialog whose
 * confirm button runs it later. The callback is the only way back to the caller, so it must hold
 * all that saving needs.
 */
#include "ui/business/invoice_number_prompt.h"

#include "core/bookkeeping/bookkeeping_controller.h"
#include "ui/widgets/dialog_card.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvar {

// The four texts are filled in by one arg() call, in a single pass. With chained calls a client
// name containing "%3" would itself be replaced by a later argument.
QString InvoiceNumberPrompt::question(const QString &number, const QString &takenBy, const QString &issued,
                                      const QString &clientName)
{
    return QStringLiteral("%1 is already the number of the invoice for %2, issued %3.\n"
                          "Save the invoice for %4 with the same number?")
        .arg(number, takenBy, issued, clientName);
}

ModalOverlay *InvoiceNumberPrompt::saveUnlessTaken(QWidget *dialog, const BookkeepingController &bookkeeping,
                                                   const QString &number, const QString &clientName,
                                                   std::function<void()> save)
{
    const std::optional<Invoice> taken = bookkeeping.invoiceWithNumber(number);
    if (!taken) {
        save();
        return nullptr;
    }
    // The locale is fixed, so the date matches the English sentence on any system: 5 March 2024
    // reads "Mar 5, 2024".
    const QString issued = QLocale(QLocale::English, QLocale::UnitedStates)
                               .toString(taken->issueDate.date(), QStringLiteral("MMM d, yyyy"));
    auto *card = new DialogCard(QStringLiteral("INVOICE NUMBER IN USE"));
    card->setObjectName(QStringLiteral("invoiceNumberPrompt"));
    // Trimmed for display only; the callback still saves the number as its own code reads it.
    const QString text = question(number.trimmed(), taken->clientName, issued, clientName);
    auto *label = Ui::label(text, Theme::font(15), Qt::white, card->bodyWidget());
    label->setObjectName(QStringLiteral("invoiceNumberQuestion"));
    label->setWordWrap(true);
    label->setAccessibleName(text);
    // Client names and numbers are typed text; as plain text a name such as "<b>A</b>" appears
    // literally instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    card->bodyLayout()->addWidget(label);

    auto *footer = new QWidget(card);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    QPushButton *cancel = Ui::textButton(QStringLiteral("CANCEL"), footer);
    cancel->setFont(Theme::font(14, QFont::Bold));
    cancel->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    actions->addWidget(cancel);
    QPushButton *confirm = Ui::primaryButton(QStringLiteral("SAVE ANYWAY"), footer);
    actions->addWidget(confirm);
    card->setFooter(footer);

    ModalOverlay::Options options;
    options.maxWidth = 460;
    ModalOverlay *overlay = ModalOverlay::open(dialog, card, options);
    QPointer<QWidget> guard(dialog);
    QObject::connect(cancel, &QPushButton::clicked, overlay, &ModalOverlay::closeOverlay);
    QObject::connect(confirm, &QPushButton::clicked, overlay, [overlay, guard, save = std::move(save)]() {
        if (overlay->isClosing())
            return; // one press, one save
        // Closing comes before saving, so another press during the save meets the isClosing()
        // check above.
        overlay->closeOverlay();
        if (guard)
            save();
    });
    // The safe answer has the focus: an Enter still held from the dialog does not save.
    cancel->setFocus(Qt::OtherFocusReason);
    return overlay;
}

} // namespace tolvar
