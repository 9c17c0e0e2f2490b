#pragma once
// The statistics thread: adds up the counted events and stores the daily
// totals. Not built yet: its thread ends at once. Started and destroyed by
// the service on its start-up and shutdown thread.

#include "framework/ThreadedObject.h"

class ZarnStatThread : public ThreadedObject {
public:
    int ObjectThreadMethod() override { return 0; }
};
