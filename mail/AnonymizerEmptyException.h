#pragma once
// Raised when the anonymiser kept no line of a mail: such a mail has nothing
// to fingerprint and counts as an empty mail.

#include "mail/EmailException.h"

class AnonymizerEmptyException : public EmailException {
public:
    static constexpr const char* kMessage = "Anonymizer empty";

    AnonymizerEmptyException() : EmailException(kMessage) {}
    using EmailException::EmailException;
};
