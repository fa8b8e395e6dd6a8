#pragma once

#include <QDialog>
#include <QObject>

namespace tolvar {

// Ends once a system dialog (file, print) has finished or has been deleted with its window,
// whichever comes first; a dialog that vanished counts as rejected. Await `done` with qCoro.
class DialogOutcome : public QObject
{
    Q_OBJECT

public:
    explicit DialogOutcome(QDialog *dialog)
    {
        connect(dialog, &QDialog::finished, this, &DialogOutcome::done, Qt::QueuedConnection);
        connect(dialog, &QObject::destroyed, this, [this]() { Q_EMIT done(QDialog::Rejected); },
                Qt::QueuedConnection);
    }

Q_SIGNALS:
    void done(int result);
};

} // namespace tolvar
