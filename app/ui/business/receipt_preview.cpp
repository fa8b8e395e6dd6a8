/*
 * Shows one expense's receipt in a dialog that starts with a busy indicator and swaps in the
 * picture when a coroutine has loaded it. Once an overlay takes the card in, the card watches that
 * parent's size and limits the picture's height to the room left there.
 */
#include "ui/business/receipt_preview.h"

#include "core/bookkeeping/record_images.h"
#include "core/detached.h"
#include "ui/business/record_image_view.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

namespace tolvar {

namespace {

constexpr int kMaxHeight = 400;
constexpr int kMinHeight = 120;
constexpr int kBodyMargins = 8; // above and below the body's content
// Given to the overlay and also subtracted in fitPictureToWindow(); with different values the
// picture's height would be reckoned for the wrong room.
const QMargins kInsets(10, 20, 10, 20);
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
    // The picture is fitted to the room the window leaves, so the body never needs a scroll
    // bar; one that came and went would change the width the picture's height follows.
    scrollArea()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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

    // Started last: a QCoro task runs at once up to its first suspension, so the widgets that
    // decode() touches have to exist by now.
    detached(decode(images, expense), QStringLiteral("Receipt preview failed: "));
}

bool ReceiptPreview::event(QEvent *event)
{
    // The event arrives after the parent has changed, so m_window still names the old one and its
    // filter can be taken off before the new parent is watched.
    if (event->type() == QEvent::ParentChange) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = parentWidget();
        if (m_window)
            m_window->installEventFilter(this);
        fitPictureToWindow();
    }
    return DialogCard::event(event);
}

bool ReceiptPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        fitPictureToWindow();
    return DialogCard::eventFilter(watched, event);
}

void ReceiptPreview::fitPictureToWindow()
{
    if (!m_image)
        return;
    // The picture stays whole: in a short window it gets what the title and "CLOSE" leave.
    int maxHeight = kMaxHeight;
    if (m_window) {
        // In a window 500 high the card gets min(460, 450) = 450; if title and footer take 130
        // with the margins, the picture may be 320 high. At 240 the same sum gives 70, and the
        // lower bound raises it to 120.
        const int card = qMin(m_window->height() - kInsets.top() - kInsets.bottom(), int(m_window->height() * 0.9));
        const int around = sizeHint().height() - bodyWidget()->sizeHint().height() + kBodyMargins;
        maxHeight = qBound(kMinHeight, card - around, kMaxHeight);
    }
    m_image->setHeightFollowsImage(maxHeight);
}

ModalOverlay *ReceiptPreview::open(QWidget *context, RecordImages &images, const Expense &expense)
{
    ModalOverlay::Options options;
    options.insets = kInsets;
    options.maxWidth = 640;
    return ModalOverlay::open(context, new ReceiptPreview(images, expense), options);
}

// The expense is taken by value because the coroutine can outlive the caller's reference. The
// dialog may be closed during the wait, so members are touched only after the check of `self`.
QCoro::Task<> ReceiptPreview::decode(RecordImages &images, Expense expense)
{
    QPointer<ReceiptPreview> self(this);
    RecordImages::Shown shown = co_await images.load(RecordImages::Kind::expenseReceipt, expense.id,
                                                     expense.receiptUrl, expense.receiptWithheld(), kDecodeWithin);
    if (!self)
        co_return;
    // Cleared before decoded() is emitted, so a receiver that asks isDecoding() gets false.
    m_decoding = false;
    m_busy->hide();
    m_image->setImage(std::move(shown.image));
    m_image->show();
    Q_EMIT decoded();
}

} // namespace tolvar
