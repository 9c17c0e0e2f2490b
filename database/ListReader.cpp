#include "database/ListReader.h"

#include "database/ListBuildAbandoned.h"
#include "database/SQLiteException.h"
#include "database/SqlConnectionSlot.h"
#include "database/ZarnDatabase.h"
#include "framework/Logger.h"

#include <atomic>
#include <mutex>
#include <set>

namespace {

constexpr const char* kQueryOnly = "PRAGMA query_only=1;";
constexpr int kStopRead = 1;

std::atomic<bool> g_abandoned{false};

std::mutex g_buildsLock;
std::multiset<std::string> g_builds;  // guarded by g_buildsLock

// Names a build for BuildsUnderWay while it runs.
class BuildUnderWay {
public:
    explicit BuildUnderWay(const char* className)
    {
        std::lock_guard<std::mutex> lock(g_buildsLock);
        m_entry = g_builds.insert(className);
    }
    ~BuildUnderWay()
    {
        std::lock_guard<std::mutex> lock(g_buildsLock);
        g_builds.erase(m_entry);
    }

    BuildUnderWay(const BuildUnderWay&) = delete;
    BuildUnderWay& operator=(const BuildUnderWay&) = delete;

private:
    std::multiset<std::string>::iterator m_entry;
};

}  // namespace

void ListReader::Read(const std::string& query, const Row& row)
{
    CheckGoingOn();
    const std::string path = ZarnDatabase::GetDatabasePath();
    if (path.empty()) {
        throw SQLiteException("ListReader::Read - no database is open");
    }
    SqlConnectionSlot slot;
    ListReader reader(row);
    try {
        reader.Open(path, &slot);
        reader.Execute(kQueryOnly);
        reader.Execute(query);
    } catch (const SQLiteException&) {
        reader.Close();
        CheckGoingOn();
        throw;
    }
    reader.Close();
}

int ListReader::doCallBack(int argc, char** values, char** /*names*/)
{
    if (g_abandoned.load(std::memory_order_relaxed)) {
        return kStopRead;
    }
    m_row(argc, values);
    return 0;
}

void ListReader::AbandonBuilds()
{
    g_abandoned = true;
}

void ListReader::ResumeBuilds()
{
    g_abandoned = false;
}

bool ListReader::Abandoned()
{
    return g_abandoned.load();
}

void ListReader::CheckGoingOn()
{
    if (g_abandoned.load()) {
        throw ListBuildAbandoned();
    }
}

void ListReader::PublishLogged(const char* className, const std::function<void()>& publish)
{
    const BuildUnderWay named(className);
    try {
        publish();
    } catch (const ListBuildAbandoned& e) {
        fwk::Logger::Log(fwk::kLogInfo, "%s::Publish - %s", className, e.what());
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Publish - failed - %s", className, e.what());
    }
}

std::string ListReader::BuildsUnderWay()
{
    std::lock_guard<std::mutex> lock(g_buildsLock);
    std::string names;
    for (const std::string& name : g_builds) {
        names += (names.empty() ? "" : ", ") + name;
    }
    return names;
}
