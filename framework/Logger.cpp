#include "framework/Logger.h"

#include "framework/DateTime.h"
#include "framework/LogFile.h"
#include "framework/Mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fwk {
namespace {

const char* LevelName(int level)
{
    switch (level) {
    case kLogDebugThread: return "DebugThread: ";
    case kLogDebug: return "Debug: ";
    case kLogTracking: return "Tracking: ";
    case kLogInfo: return "Info: ";
    case kLogWarning: return "Warning: ";
    case kLogError: return "Error: ";
    default: return "";
    }
}

// Lines waiting for the logger thread. Only a push onto an empty queue
// wakes the thread, which then takes every waiting line at once, writes
// them together and lets the next lines gather for a moment: a busy process
// wakes it a few hundred times a second at most, not once per line. Lines
// are taken only under the log lock, by whoever writes next: the thread or
// a caller writing at once, which writes them ahead of its own line.
class LineQueue {
public:
    // Takes the line, or leaves it with the caller and answers false once
    // the queue is stopped.
    bool Push(std::string& line)
    {
        bool wasEmpty = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stopped) {
                return false;
            }
            wasEmpty = m_lines.empty();
            m_lines.push_back(std::move(line));
        }
        if (wasEmpty) {
            m_changed.notify_one();
        }
        return true;
    }

    // Every waiting line, also after the stop.
    std::vector<std::string> TakeAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_lines, {});
    }

    // Waits for a line; false once stopped.
    bool WaitForLines()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_stopped || !m_lines.empty(); });
        return !m_stopped;
    }

    // Lets lines gather; a stop ends the pause at once.
    void Pause()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kGatherPause, [this] { return m_stopped; });
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopped = true;
        }
        m_changed.notify_all();
    }

private:
    static constexpr auto kGatherPause = std::chrono::milliseconds(5);

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_stopped = false;
};

// The log lock is always taken last: any code may log while holding its own
// lock, and the logger takes no other lock under it. The queue has a lock
// of its own, never held while a line is written.
struct LoggerState {
    MutexInstance lock;
    LineQueue queue;
    std::string directory;  // guarded by lock
    LogFile file;           // guarded by lock
    std::atomic<bool> hasDirectory{false};
    std::atomic<int> minimumLevel{1};
    std::atomic<bool> timestampFlag{true};
    std::atomic<bool> threadIdFlag{true};
    std::atomic<bool> async{false};
    std::atomic<bool> echo{false};
    std::atomic<bool> syslogMode{false};
    std::unique_ptr<Logger> thread;  // guarded by lock; made at most once
    bool threadCreated = false;

    ~LoggerState()
    {
        // A process that never called DestroyThread must not leave the
        // thread running on destroyed state.
        async = false;
        queue.Stop();
        if (thread) {
            thread->Destroy();
        }
    }
};

LoggerState& State()
{
    static LoggerState state;
    return state;
}

bool Dropped(int level)
{
    LoggerState& state = State();
    return state.minimumLevel.load(std::memory_order_relaxed) > level || !state.hasDirectory.load();
}

std::string FormatMessage(const char* format, va_list args)
{
    char buffer[Logger::kMessageBufferSize] = {};
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return buffer;
}

// The lines as one text, so a batch is one write.
std::string JoinLines(const std::vector<std::string>& lines)
{
    size_t size = 0;
    for (const std::string& line : lines) {
        size += line.size() + 1;
    }
    std::string text;
    text.reserve(size);
    for (const std::string& line : lines) {
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

}  // namespace

void Logger::Log(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(level, format, args, Delivery::kQueued);
    va_end(args);
}

void Logger::LogSync(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Write(level, format, args, Delivery::kAtOnce);
    va_end(args);
}

void Logger::Write(int level, const char* format, va_list args, Delivery delivery)
{
    if (Dropped(level)) {
        return;
    }
    LoggerState& state = State();
    std::string line = BuildLine(level, FormatMessage(format, args));
    // A queued line takes no log lock, so the sessions never wait while the
    // logger thread writes; a line queued as the thread stops is written by
    // DestroyThread.
    if (delivery == Delivery::kQueued && state.async.load() && level != kLogError && state.queue.Push(line)) {
        return;
    }
    Mutex lock(state.lock);
    // The lines logged before this one come first, so the file keeps the
    // order in which things happened.
    WriteQueued();
    WriteToFile(line);
    Echo(line);
}

std::string Logger::BuildLine(int level, const std::string& message)
{
    LoggerState& state = State();
    std::string line;
    line.reserve(message.size() + 48);
    const bool syslogMode = state.syslogMode.load();
    if (state.timestampFlag.load() && !syslogMode) {
        line += DateTime::Now().ToDateTimeString();
        line += ' ';
    }
    if (state.threadIdFlag.load() && !syslogMode) {
        char id[32];
        std::snprintf(id, sizeof(id), "[%3u] ", ThreadedObject::CurrentThreadId());
        line += id;
    }
    line += LevelName(level);
    line += message;
    return line;
}

void Logger::WriteQueued()
{
    const std::vector<std::string> lines = State().queue.TakeAll();
    if (lines.empty()) {
        return;
    }
    const std::string text = JoinLines(lines);
    WriteToFile(text);
    Echo(text);
}

void Logger::WriteToFile(const std::string& line)
{
    if (State().syslogMode.load()) {
        return;
    }
    try {
        State().file.Append(LogFile::GetFileName(), line);
    } catch (...) {
        // A line that cannot be written is lost; the caller is never told.
    }
}

void Logger::Echo(const std::string& line)
{
    if (!State().echo.load()) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Logger::SetSettings(const std::string& directory, int minimumLevel, bool timestampFlag, bool threadIdFlag)
{
    LoggerState& state = State();
    Mutex lock(state.lock);
    if (directory != state.directory) {
        state.file.Close();
    }
    state.directory = directory;
    state.hasDirectory = !directory.empty();
    state.minimumLevel = minimumLevel;
    state.timestampFlag = timestampFlag;
    state.threadIdFlag = threadIdFlag;
}

std::string Logger::GetDirectory()
{
    LoggerState& state = State();
    Mutex lock(state.lock);
    return state.directory;
}

void Logger::SetMinimumLevel(int level)
{
    // A 16-bit setting, as stored by the settings pages.
    State().minimumLevel = static_cast<short>(level);
}

int Logger::GetMinimumLevel()
{
    return State().minimumLevel.load();
}

void Logger::SetConsoleEcho(bool on)
{
    State().echo = on;
}

void Logger::SetSyslogMode(bool on)
{
    State().syslogMode = on;
}

void Logger::CreateThread(bool async)
{
    LoggerState& state = State();
    Mutex lock(state.lock);
    state.async = async;
    if (!async || state.threadCreated) {
        return;
    }
    state.threadCreated = true;
    state.thread = std::make_unique<Logger>();
    if (!state.thread->ThreadedObject::CreateThread()) {
        state.async = false;
    }
}

void Logger::DestroyThread()
{
    LoggerState& state = State();
    {
        Mutex lock(state.lock);
        if (!state.async.load() && !state.threadCreated) {
            return;
        }
        // From here every line is written by its caller.
        state.async = false;
    }
    // A line still queued is written by the next caller or below.
    state.queue.Stop();
    if (state.thread) {
        state.thread->Destroy();
    }
    {
        Mutex lock(state.lock);
        WriteQueued();
    }
    LogSync(kLogInfo, "Logger::DestroyThread - end");
}

int Logger::ObjectThreadMethod()
{
    LoggerState& state = State();
    LogSync(kLogInfo, "Logger::ObjectThreadMethod - start");
    try {
        while (m_running && state.queue.WaitForLines()) {
            {
                Mutex lock(state.lock);
                WriteQueued();
            }
            state.queue.Pause();
        }
    } catch (const std::exception& e) {
        state.async = false;
        LogSync(kLogError, "exception in Logger::ObjectThreadMethod %s", e.what());
    } catch (...) {
        state.async = false;
        LogSync(kLogError, "Unknown error in Logger::ObjectThreadMethod");
    }
    LogSync(kLogInfo, "Logger::ObjectThreadMethod - end");
    return 0;
}

}  // namespace fwk
