#pragma once

#include "core/bookkeeping/records.h"
#include "ui/widgets/dialog_card.h"

#include <QCoro/QCoroTask>
#include <QPointer>

namespace tolvar {

class ModalOverlay;
class RecordImages;
class RecordImageView;
class BusyIndicator;

// "RECEIPT PREVIEW": the receipt of an expense shown whole, scaled down to the dialog's width
// and at most 400 high (less in a window too short for that), with "CLOSE". The dialog grows
// to the picture once it is decoded. The picture is fetched with its expense when the list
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

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> decode(RecordImages &images, Expense expense);
    void fitPictureToWindow();

    RecordImageView *m_image = nullptr;
    BusyIndicator *m_busy = nullptr;
    QPointer<QWidget> m_window; // the overlay, as large as the window
    bool m_decoding = true;
};

} // namespace tolvar
