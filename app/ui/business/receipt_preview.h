#pragma once

#include "core/bookkeeping/records.h"
#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>

class ModalOverlay;
class RecordImages;
class RecordImageView;
class BusyIndicator;

// "RECEIPT PREVIEW": the receipt of an expense shown whole, scaled down to the dialog's width
// and at most 400 high, with "CLOSE". The picture is fetched with its expense when the list
// came without it, and decoded on a worker (a phone photo of many megapixels takes a moment);
// one that is not base64 or not an image, or that could not be fetched, shows the
// broken-image symbol.
class ReceiptPreview : public DialogCard
{
    Q_OBJECT

public:
    ReceiptPreview(RecordImages &images, const Expense &expense, QWidget *parent = nullptr);

    static ModalOverlay *open(QWidget *context, RecordImages &images, const Expense &expense);

    RecordImageView *imageView() const { return m_image; }
    bool isDecoding() const { return m_decoding; }

Q_SIGNALS:
    void decoded();

private:
    QCoro::Task<> decode(RecordImages &images, Expense expense);

    RecordImageView *m_image;
    BusyIndicator *m_busy;
    bool m_decoding = true;
};
