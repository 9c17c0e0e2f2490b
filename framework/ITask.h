#pragma once
// Periodic work run by a TaskThread: doTaskStart once, doTask once per
// period, doTaskEnd once. The TaskThread never owns or deletes its task.

class ITask {
public:
    virtual void doTaskStart() = 0;
    virtual void doTask() = 0;
    virtual void doTaskEnd() = 0;

protected:
    ~ITask() = default;
};
