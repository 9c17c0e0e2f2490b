#pragma once
// Raised when an HTML text cannot be turned into plain text.

#include "framework/StdException.h"

class HTML2TextException : public StdException {
public:
    using StdException::StdException;
};
