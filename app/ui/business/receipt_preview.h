#pragma once

#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>

class ModalOverlay;
class RecordImageView;
class BusyIndicator;

// "RECEIPT PREVIEW": the receipt of an expense shown whole, scaled down to the dialog's width
// and at most 400 high, with "CLOSE". The picture is decoded on a worker (a phone photo of many
// megapixels takes a moment); one that is not base64 or not an image shows the broken-image
// symbol.
class ReceiptPreview : public DialogCard
{
    Q_OBJECT

public:
    explicit ReceiptPreview(QString receipt, QWidget *parent = nullptr);

    static ModalOverlay *open(QWidget *context, const QString &receipt);

    RecordImageView *imageView() const { return m_image; }
    bool isDecoding() const { return m_decoding; }

Q_SIGNALS:
    void decoded();

private:
    QCoro::Task<> decode(QString receipt);

    RecordImageView *m_image;
    BusyIndicator *m_busy;
    bool m_decoding = true;
};
