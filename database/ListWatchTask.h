#pragma once
// The periodic work of the list watch's thread: once a period, the counts
// of the watched tables are read and every stale list copy is built and
// published (ListChangeWatch::LookAndPublish), off the mail's threads.
//
// Thread safety: run by one TaskThread.

#include "framework/ITask.h"

class ListWatchTask : public ITask {
public:
    static constexpr int kPeriodMs = 1000;

    void doTaskStart() override {}
    void doTask() override;
    void doTaskEnd() override {}
};
