/*
 * Provides the heading, number and image helpers that the bookkeeping dialogs share. Numbers are
 * read leniently, with unreadable text giving zero instead of an error. A picked image passes as
 * bytes from the picker to RecordImage, and a failure on the way travels as an exception to the
 * dialog's catch block, where reportPickFailure() logs and shows it.
 */
#include "ui/business/bookkeeping_form.h"

#include "core/backend/api_exception.h"
#include "core/backend/decimal.h"
#include "core/platform/file_picker.h"
#include "ui/widgets/form_widgets.h"
#include "ui/widgets/message_bar.h"
#include "ui/widgets/theme.h"

#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvar {

namespace {

// What the file dialog offers: the formats the image decoder reads.
const QStringList kImageExtensions = {
    QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("jpeg"),
    QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp"),
};

} // namespace

QWidget *BookkeepingForm::sectionHeading(const QString &text, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    auto *label = Ui::label(text, Theme::font(13, QFont::Bold, 1.2), Theme::color(Theme::kAccent), box);
    label->setAccessibleName(text);
    layout->addWidget(label);
    auto *divider = new QFrame(box);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Theme::css(0xFFFFFFFF, 0.12)));
    layout->addWidget(divider);
    return box;
}

TextField *BookkeepingForm::numberField(const QString &label, QWidget *parent)
{
    auto *field = new TextField(label, parent);
    // The hint steers input methods such as on-screen keyboards; it validates nothing, so
    // readNumber() must cope with other text.
    field->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return field;
}

double BookkeepingForm::readNumber(const QString &text)
{
    // An unreadable entry and a typed 0 both give 0.0; a caller that must tell them apart has to
    // look at the text.
    return TolvarDecimal::parseTyped(text).value_or(0.0);
}

QCoro::Task<std::optional<RecordImage::Picked>> BookkeepingForm::pickImage(std::shared_ptr<FilePicker> picker,
                                                                           QSize previewWithin)
{
    // Thrown inside a coroutine, this reaches the caller at its co_await, just as a picker failure
    // does.
    if (!picker)
        throw TolvarError(QStringLiteral("No file picker on this system"));
    std::optional<PickedFile> file = co_await picker->pickImage(kImageExtensions, RecordImage::kMaxFileBytes);
    if (!file)
        co_return std::nullopt;
    co_return co_await RecordImage::fromPickedBytes(std::move(file->bytes), previewWithin);
}

void BookkeepingForm::reportPickFailure(QWidget *anyWidget, const QString &logPrefix)
{
    // std::current_exception() is null outside a catch block, so this must run while the exception
    // is still being handled.
    const QString reason = errorText(std::current_exception());
    qDebug().noquote() << logPrefix + reason;
    if (anyWidget)
        MessageBar::show(anyWidget, reason, MessageBar::Tone::error);
}

} // namespace tolvar
