#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

namespace tolvar {

// Member order and integer-versus-real are part of what the app reads back.
using Json = nlohmann::ordered_json;

inline QString qstr(const Json &value) { return QString::fromStdString(value.get<std::string>()); }
inline Json jstr(const QString &text) { return Json(text.toStdString()); }
inline QByteArray dumpJson(const Json &value) { return QByteArray::fromStdString(value.dump()); }

} // namespace tolvar
