/*
 * Words a caught exception for the user, and for a failed save or delete also logs it. The log
 * gets errorText() and the message bar gets failureText(), so the two can differ for one error.
 */
#include "ui/widgets/failure_text.h"

#include "core/backend/api_exception.h"
#include "ui/widgets/message_bar.h"

#include <QDebug>

namespace tolvar {

QString failureText(const std::exception_ptr &error)
{
    try {
        // Rethrowing lets the handlers below choose by type; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const TransportError &) {
        return QStringLiteral("Could not reach the server");
    } catch (const FormatError &) {
        return QStringLiteral("The server sent a reply the app cannot read");
    } catch (const TypeError &) {
        return QStringLiteral("The server sent a reply the app cannot read");
    } catch (const TokenStorageError &e) {
        return e.text();
    } catch (...) {
        return errorText(std::current_exception());
    }
}

void reportFailure(QWidget *where, const QString &logPrefix, const QString &barPrefix, const std::exception_ptr &error)
{
    qDebug().noquote() << logPrefix + errorText(error);
    if (where)
        MessageBar::show(where, barPrefix + failureText(error), MessageBar::Tone::error);
}

} // namespace tolvar
