#pragma once
// The digest thread: mails each user a digest of their held mail. Not built
// yet: its thread ends at once. Started and destroyed by the service on its
// start-up and shutdown thread.

#include "framework/ThreadedObject.h"

class DigestReportThread : public ThreadedObject {
public:
    int ObjectThreadMethod() override { return 0; }
};
