#pragma once

class QWidget;

namespace tolvar {

class AppControllers;
class BusyButton;

namespace DataUi {

// "EXPORT EVERYTHING": the whole account as one ZIP archive. Busy with the progress beside the
// indicator while it arrives, then a bar says where it went, or "Not exported: <reason>". A
// cancelled save dialog says nothing.
BusyButton *archiveButton(AppControllers &controllers, QWidget *parent = nullptr);

} // namespace DataUi

} // namespace tolvar
