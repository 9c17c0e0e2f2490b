#pragma once
// Raised when a mail cannot be built or completed. Root of the mail model's
// exceptions, so a caller can catch the whole module in one handler.

#include "framework/StdException.h"

class EmailException : public StdException {
public:
    using StdException::StdException;
};
