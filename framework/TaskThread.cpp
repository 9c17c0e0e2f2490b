#include "framework/TaskThread.h"

#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/StdException.h"

TaskThread::~TaskThread()
{
    Destroy();
}

void TaskThread::Destroy()
{
    m_wake.Stop();
    ThreadedObject::Destroy();
}

template <class Step>
void TaskThread::RunGuarded(Step step)
{
    try {
        step();
    } catch (const StdException& e) {
        fwk::Logger::Log(5, "TaskThread::StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(5, "TaskThread::exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(5, "TaskThread::Unknown Exception");
    }
}

int TaskThread::ObjectThreadMethod()
{
    fwk::LogInstance trace("TaskThread::ObjectThreadMethod", 0);
    RunGuarded([this] { m_task.doTaskStart(); });
    while (m_running) {
        m_wake.Wait(m_periodMs);
        if (m_wake.IsStopped()) {
            break;
        }
        RunGuarded([this] { m_task.doTask(); });
    }
    RunGuarded([this] { m_task.doTaskEnd(); });
    return 0;
}
