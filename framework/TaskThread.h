#pragma once
// Runs an ITask on its own thread: doTaskStart, then doTask after each
// period (measured from the end of one run to the start of the next), then
// doTaskEnd. Destroy wakes the wait at once and returns when the current
// run and doTaskEnd have finished. An exception in one run is logged and the
// task runs again next period.

#include "framework/ITask.h"
#include "framework/ThreadedObject.h"
#include "framework/WaitSemaphore.h"

class TaskThread : public ThreadedObject {
public:
    TaskThread(ITask& task, int periodMs) : m_task(task), m_periodMs(periodMs) {}
    ~TaskThread() override;

    int ObjectThreadMethod() override;
    void Destroy() override;

private:
    template <class Step>
    void RunGuarded(Step step);

    ITask& m_task;
    int m_periodMs;
    // Never released: only its time-out and its stop end a wait.
    WaitSemaphore m_wake;
};
