#pragma once
// An SMTP reply that is not a success (4xx, 5xx, or none at all), or a mail
// the client refuses to send.

#include "framework/StdException.h"

class SMTPSocketException : public StdException {
public:
    using StdException::StdException;
};
