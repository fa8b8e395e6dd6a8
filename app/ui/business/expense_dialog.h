#pragma once

#include "ui/business/bookkeeping_dialog.h"

#include <QStringList>

#include <optional>

class QComboBox;
class QPushButton;

namespace tolvar {
class RecordImageView;
class TextField;

// "LOG NEW EXPENSE": description, one of five categories, the gross amount, the tax it
// includes (21 % unless changed) and optionally a photo or scan of the receipt. The expense is
// dated the day it is logged. The receipt is the picked file's bytes, unchanged, up to what
// one request to the server can carry; a larger file or one that is not an image is refused
// with a red bar naming the reason.
class ExpenseDialog : public BookkeepingDialog
{
    Q_OBJECT

public:
    // The category keys in dropdown order, and the label each shows there.
    static const QStringList &categoryKeys();
    static QString categoryLabel(const QString &key);

    explicit ExpenseDialog(AppControllers &controllers, QWidget *parent = nullptr);

    QString category() const;
    const std::optional<QString> &receipt() const { return m_receipt; }
    RecordImageView *receiptPreview() const { return m_preview; }
    QPushButton *receiptButton() const { return m_addReceipt; }

protected:
    void save() override;
    QVariantList extraState() const override;

private:
    QCoro::Task<> pickReceipt();

    std::optional<QString> m_receipt;
    bool m_picking = false;

    TextField *m_description;
    QComboBox *m_category;
    TextField *m_amount;
    TextField *m_tax;
    RecordImageView *m_preview;
    QPushButton *m_addReceipt;
};

} // namespace tolvar
