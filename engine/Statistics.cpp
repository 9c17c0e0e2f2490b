#include "engine/Statistics.h"

#include "database/StatTable.h"
#include "engine/StatThread.h"
#include "framework/Logger.h"

#include <atomic>

namespace {

std::atomic<bool> g_registered{false};

}  // namespace

int RegisterStat(const std::string& name)
{
    if (name.empty()) {
        return 0;
    }
    const int id = StatThread::RegisterStat(name);
    StatTable().AddNewStat(id, name);
    return id;
}

void RegisterStats()
{
    if (g_registered.exchange(true)) {
        return;
    }
    for (size_t index = 0; index < kStatNames.size(); ++index) {
        const int id = RegisterStat(kStatNames[index]);
        if (id != static_cast<int>(index)) {
            // Counting code names the ids directly; another registration
            // came first.
            fwk::Logger::Log(fwk::kLogError, "RegisterStats - %s got id %d instead of %zu", kStatNames[index], id,
                             index);
        }
    }
}
