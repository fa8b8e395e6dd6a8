#pragma once

#include "core/bookkeeping/record_image.h"

#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace tolvar {

class FilePicker;
class TextField;

// Small pieces the bookkeeping dialogs share.
namespace BookkeepingForm {

// A small accent-coloured heading over a divider ("ADDRESS DETAILS").
QWidget *sectionHeading(const QString &text, QWidget *parent);

// A field for a number (amounts, hours, rates, percentages).
TextField *numberField(const QString &label, QWidget *parent);
// A number as typed: surrounding white space allowed, a decimal point or one decimal comma
// ("12,50"); anything else that does not read as a finite number ("", "abc", "1,234.5", "nan",
// "inf") counts as 0.
double readNumber(const QString &text);

// Asks the picker for one image file and makes it ready for a record (checked and encoded on
// a worker). None when the user cancelled; throws when the picker failed or the file is too
// large or not an image.
QCoro::Task<std::optional<RecordImage::Picked>> pickImage(std::shared_ptr<FilePicker> picker, QSize previewWithin);

// For the catch block of a pick: writes `logPrefix` and the reason to the debug log and shows
// the reason in a red bar in the window of `anyWidget` (when it is still there).
void reportPickFailure(QWidget *anyWidget, const QString &logPrefix);

} // namespace BookkeepingForm

} // namespace tolvar
