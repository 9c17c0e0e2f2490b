#pragma once
// A cloud worker: takes mails from the cloud queue and asks the cloud
// service about them. The cloud client is not built yet, so the worker has
// no work and its thread ends at once. Owned by the service's worker pool.

#include "framework/ThreadedObject.h"

class FilterManagerThreadEx : public ThreadedObject {
public:
    int ObjectThreadMethod() override { return 0; }
};
