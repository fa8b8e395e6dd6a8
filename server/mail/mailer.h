#pragma once

#include "mail/mail_message.h"

#include <memory>

namespace tolvar {

struct ServerConfig;

// Delivers the server's mails. send() never throws: a mail that cannot go out is logged (without
// its link) and the request that caused it still succeeds, so the user can ask again.
class Mailer
{
public:
    virtual ~Mailer() = default;
    virtual void send(const MailMessage &message) = 0;
    virtual QString describe() const = 0; // for the start-up log, without credentials
};

// The outbox when one is configured, otherwise SMTP.
std::unique_ptr<Mailer> makeMailer(const ServerConfig &config);

} // namespace tolvar
