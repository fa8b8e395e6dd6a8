#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// One picked file with its contents.
struct PickedFile
{
    QString name;
    QByteArray bytes;
};

// Picks one image file (extensions without dots, e.g. {"png", "jpg"}); none when cancelled.
class FilePicker
{
public:
    virtual ~FilePicker() = default;
    virtual QCoro::Task<std::optional<PickedFile>> pickImage(QStringList extensions) = 0;
};
