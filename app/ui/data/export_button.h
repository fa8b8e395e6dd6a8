#pragma once

#include "core/data/data_export.h"

#include <QString>

class QWidget;

namespace tolvar {

class AppControllers;
class BusyButton;

namespace DataUi {

// A button that exports one kind of record as a CSV file: busy while the list is read and
// saved, then a bar says how many records went out, or why nothing did. A cancelled save
// dialog says nothing.
BusyButton *exportButton(AppControllers &controllers, DataExport::Kind kind, const QString &text,
                         QWidget *parent = nullptr);

// The same action for a button the caller placed itself.
void runExport(AppControllers &controllers, DataExport::Kind kind, BusyButton *button);

} // namespace DataUi

} // namespace tolvar
