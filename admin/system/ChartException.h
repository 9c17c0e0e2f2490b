#pragma once
// Raised when a chart cannot be drawn or its image file cannot be written.

#include "framework/StdException.h"

class ChartException : public StdException {
public:
    using StdException::StdException;
};
