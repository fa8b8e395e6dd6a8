#include "ui/business/receipt_preview.h"

#include "core/bookkeeping/record_images.h"
#include "core/detached.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kMaxHeight = 400;
// Decoded no larger than a screen needs, however large the photo.
const QSize kDecodeWithin(2000, 2000);

} // namespace

ReceiptPreview::ReceiptPreview(RecordImages &images, const Expense &expense, QWidget *parent)
    : DialogCard(QStringLiteral("RECEIPT PREVIEW"), parent)
{
    setObjectName(QStringLiteral("receiptPreview"));
    QWidget *body = bodyWidget();
    m_busy = new BusyIndicator(36, body);
    m_busy->setAccessibleName(QStringLiteral("Loading"));
    bodyLayout()->addWidget(m_busy, 0, Qt::AlignCenter);
    m_image = new RecordImageView(RecordImageView::Fit::whole, RecordImageView::Shape::rounded,
                                  QStringLiteral("Receipt"), body);
    m_image->setBorder(QColor());
    m_image->setHeightFollowsImage(kMaxHeight);
    m_image->hide();
    bodyLayout()->addWidget(m_image);

    auto *footer = new QWidget(this);
    auto *actions = new QHBoxLayout(footer);
    actions->addStretch(1);
    auto *close = Ui::primaryButton(QStringLiteral("CLOSE"), footer);
    actions->addWidget(close);
    setFooter(footer);
    connect(close, &QPushButton::clicked, this, [this]() {
        if (ModalOverlay *overlay = ModalOverlay::enclosing(this))
            overlay->closeOverlay();
    });

    detached(decode(images, expense), QStringLiteral("Receipt preview failed: "));
}

ModalOverlay *ReceiptPreview::open(QWidget *context, RecordImages &images, const Expense &expense)
{
    ModalOverlay::Options options;
    options.insets = QMargins(10, 20, 10, 20);
    options.maxWidth = 640;
    return ModalOverlay::open(context, new ReceiptPreview(images, expense), options);
}

QCoro::Task<> ReceiptPreview::decode(RecordImages &images, Expense expense)
{
    QPointer<ReceiptPreview> self(this);
    RecordImages::Shown shown = co_await images.load(RecordImages::Kind::expenseReceipt, expense.id,
                                                     expense.receiptUrl, expense.receiptWithheld(), kDecodeWithin);
    if (!self)
        co_return;
    m_decoding = false;
    m_busy->hide();
    m_image->setImage(std::move(shown.image));
    m_image->show();
    Q_EMIT decoded();
}
