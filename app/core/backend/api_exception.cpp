/*
 * Finds a caught error's text from its dynamic type; the pointer overload rethrows to reach the
 * object and passes it to the other overload.
 */
#include "core/backend/api_exception.h"

namespace tolvar {

QString errorText(const std::exception &error)
{
    if (const auto *api = dynamic_cast<const ApiException *>(&error))
        return api->message;
    if (const auto *own = dynamic_cast<const TolvarError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    // Rethrowing a null pointer would be undefined behaviour.
    if (!error)
        return QString();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace tolvar
