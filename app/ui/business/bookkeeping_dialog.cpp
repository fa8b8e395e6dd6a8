#include "ui/business/bookkeeping_dialog.h"

#include "core/detached.h"
#include "ui/business/bookkeeping_feedback.h"
#include "ui/widgets/busy_button.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

BookkeepingDialog::BookkeepingDialog(AppControllers &controllers, const QString &title, const QString &saveText,
                                     QWidget *parent)
    : DialogCard(title, parent), m_controllers(controllers)
{
    auto *footer = new QWidget(this);
    auto *actions = new QHBoxLayout(footer);
    actions->setSpacing(12);
    actions->addStretch(1);
    m_cancel = Ui::textButton(QStringLiteral("CANCEL"), footer);
    m_cancel->setFont(Theme::font(14, QFont::Bold));
    m_cancel->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(0xFFFFFFFF, 0.7)));
    actions->addWidget(m_cancel);

    m_save = Ui::primaryButton(saveText);
    m_saveSlot = new BusyButton(m_save, QStringLiteral("Saving"), footer);
    actions->addWidget(m_saveSlot);
    setFooter(footer);

    connect(m_cancel, &QPushButton::clicked, this, &BookkeepingDialog::close);
    connect(m_save, &QPushButton::clicked, this, [this]() {
        if (!m_saving)
            save();
    });
}

bool BookkeepingDialog::isOpen() const
{
    const ModalOverlay *overlay = ModalOverlay::enclosing(const_cast<BookkeepingDialog *>(this));
    return overlay && !overlay->isClosing();
}

ModalOverlay *BookkeepingDialog::open(QWidget *context, BookkeepingDialog *dialog, int maxWidth)
{
    ModalOverlay::Options options;
    options.insets = QMargins(10, 20, 10, 20);
    options.maxWidth = maxWidth;
    return ModalOverlay::open(context, dialog, options);
}

void BookkeepingDialog::close()
{
    if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
        overlay->closeOverlay();
}

void BookkeepingDialog::saveOnEnter(QLineEdit *edit)
{
    connect(edit, &QLineEdit::returnPressed, m_save, &QPushButton::click);
}

void BookkeepingDialog::setSaving(bool saving)
{
    m_saving = saving;
    m_saveSlot->setBusy(saving);
}

void BookkeepingDialog::commit(QCoro::Task<BookkeepingController::Outcome> change)
{
    detached(run(std::move(change)), QStringLiteral("Bookkeeping save failed: "));
}

QCoro::Task<> BookkeepingDialog::run(QCoro::Task<BookkeepingController::Outcome> change)
{
    QPointer<BookkeepingDialog> self(this);
    QPointer<QWidget> window(this->window());
    setSaving(true);
    const BookkeepingController::Outcome outcome = co_await std::move(change);
    if (!self || !isOpen()) {
        // The user has left the dialog; a failure must still not pass unseen.
        BookkeepingFeedback::report(window, outcome);
        co_return;
    }
    setSaving(false);
    if (outcome.ok()) {
        close();
        co_return;
    }
    BookkeepingFeedback::report(this, outcome);
}
