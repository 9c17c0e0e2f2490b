#include "database/ListWatchThread.h"

#include "database/GrayListingFriendsTable.h"
#include "database/ListChangeWatch.h"
#include "database/ListReader.h"
#include "framework/Logger.h"

#include <exception>
#include <optional>

ListWatchThread::~ListWatchThread()
{
    Stop();
}

void ListWatchThread::Start()
{
    if (m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = false;
        m_looks = 0;
    }
    m_thread = std::thread(&ListWatchThread::Run, this, fwk::Clock::Get().Steady() + kPeriod);
}

void ListWatchThread::Stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        if (m_looking) {
            const std::string builds = ListReader::BuildsUnderWay();
            fwk::Logger::Log(fwk::kLogInfo, "Waiting for the list watch's look to end%s....",
                             builds.empty() ? "" : (" (its build of " + builds + " is abandoned)").c_str());
        }
    }
    m_wake.notify_all();
    m_thread.join();
}

int ListWatchThread::Looks() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_looks;
}

void ListWatchThread::Run(fwk::Clock::SteadyTime first)
{
    fwk::Clock::SteadyTime next = first;
    std::optional<fwk::Clock::SteadyTime> lastLook;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (fwk::Clock::WaitUntil(m_wake, lock, next, [this] { return m_stopping; })) {
                break;
            }
            m_looking = true;
        }
        // What the mail's "about a second" rests on, for whoever reads a
        // debugging log.
        const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
        if (lastLook) {
            fwk::Logger::Log(
                fwk::kLogDebug, "ListWatchThread - a look %lld ms after the one before",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastLook).count()));
        }
        lastLook = now;
        Look();
        next = fwk::Clock::Get().Steady() + kPeriod;
        std::lock_guard<std::mutex> lock(m_lock);
        m_looking = false;
        ++m_looks;
    }
    try {
        GrayListingFriendsTable::WriteRefreshes();
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ListWatchThread - exception - %s", e.what());
    }
}

void ListWatchThread::Look()
{
    try {
        // A stop abandoned the builds: none would be read.
        if (!ListReader::Abandoned()) {
            ListChangeWatch::LookAndCompact();
        }
        GrayListingFriendsTable::WriteRefreshes();
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ListWatchThread - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "ListWatchThread - unknown exception");
    }
}
