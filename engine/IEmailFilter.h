#pragma once
// A filter that a cloud worker runs over one mail; its result is the
// mail's own flags. Implementations say their own thread contract.

#include "framework/Pointer.h"
#include "mail/Email.h"

class IEmailFilter {
public:
    virtual ~IEmailFilter() = default;
    virtual void Filter(const Pointer<Email>& mail) = 0;
};
