#pragma once
// The process-wide logger. A call names a level and gives a printf-style
// format. Lines below the minimum level are dropped; the others get the
// local time, the thread id and the level name, and are appended to one file
// per local day, which stays open between lines (LogFile). While the logger thread runs, lines below Error go through
// its queue; Error lines are always written at once by the caller, after
// the queued lines logged before them: the file keeps the order of events.
// Nothing is logged before SetSettings gave the logger a directory.
// All state is static; every operation is safe from any thread.

#include "framework/ThreadedObject.h"

#include <cstdarg>
#include <string>

namespace fwk {

enum LogLevel : int {
    kLogDebugThread = 0,
    kLogDebug = 1,
    kLogTracking = 2,
    kLogInfo = 3,
    kLogWarning = 4,
    kLogError = 5,
};

class Logger : public ThreadedObject {
public:
    static constexpr size_t kMessageBufferSize = 4096;

    static void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Always written by the calling thread, never queued.
    static void LogSync(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

    static void SetSettings(const std::string& directory, int minimumLevel, bool timestampFlag, bool threadIdFlag);
    static void SetMinimumLevel(int level);
    static int GetMinimumLevel();
    static void SetConsoleEcho(bool on);
    static void SetSyslogMode(bool on);

    // Stores the asynchronous flag and, when on, starts the one logger thread
    // of the process if it does not exist yet.
    static void CreateThread(bool async);
    // Makes every later line synchronous, stops the logger thread and
    // writes what is still queued.
    static void DestroyThread();

    // The directory given to SetSettings (empty until then).
    static std::string GetDirectory();

    Logger() = default;
    int ObjectThreadMethod() override;

private:
    enum class Delivery {
        kQueued,  // through the logger thread while it runs, Error lines excepted
        kAtOnce,
    };

    static void Write(int level, const char* format, va_list args, Delivery delivery);
    // Writes the queued lines; called under the log lock.
    static void WriteQueued();
    static void WriteToFile(const std::string& line);
    static void Echo(const std::string& line);
    static std::string BuildLine(int level, const std::string& message);
};

}  // namespace fwk
