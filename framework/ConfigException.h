#pragma once
// Raised by the settings store when its settings file cannot be read.

#include "framework/StdException.h"

class ConfigException : public StdException {
public:
    using StdException::StdException;
};
