#pragma once

#include "core/backend/api_client.h"
#include "fake_backend.h"
#include "memory_stores.h"
#include "test_helpers.h"
#include "ui/widgets/message_bar.h"

#include <QUrl>

namespace tolvar {

namespace ShellTest {

// The bar shown in the window of `widget` once it appears; nullptr when none came.
inline MessageBar *waitForBar(QWidget *widget, int timeoutMs = 5000)
{
    TestSupport::waitUntil([widget]() { return MessageBar::current(widget) != nullptr; }, timeoutMs);
    return MessageBar::current(widget);
}

inline Json sessionReply(bool verified)
{
    Json user = Json::object();
    user["id"] = "u-1";
    user["email"] = "ana@example.com";
    user["emailVerifiedAt"] = verified ? Json("2024-05-01T10:00:00Z") : Json(nullptr);
    Json reply = Json::object();
    reply["accessToken"] = "access-new";
    reply["refreshToken"] = "refresh-new";
    reply["user"] = user;
    return reply;
}

inline Json userRecord(bool verified) { return sessionReply(verified)["user"]; }

} // namespace ShellTest

} // namespace tolvar
