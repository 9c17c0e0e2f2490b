#include "database/RblListingTable.h"

#include "database/DatabaseSchema.h"
#include "database/ListCache.h"
#include "database/ListReader.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

constexpr const char* kLoadStatement = "select rbl_id, value, type from rbl_list where active = 1;";
constexpr const char* kAllStatement = "select rbl_id, value, type, active from rbl_list";
constexpr int kGroup = static_cast<int>(SettingGroup::kRblIpBased);
constexpr int kLoadColumns = 3;
constexpr int kAllColumns = 4;
constexpr const char* kNullNumber = "0";
constexpr const char* kNullText = "NULL";
constexpr std::string_view kIpBasedType = "0";
constexpr std::string_view kUriBasedType = "1";

// A DNS name's limits (RFC 1035): the zone is asked with a prefix, so it
// must leave room for one.
constexpr size_t kMaxZoneLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool IsHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool IsHostLabel(std::string_view label)
{
    return !label.empty() && label.size() <= kMaxLabelLength && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), IsHostCharacter);
}

struct Zones {
    RblListingTable::ZoneMap ipBased;
    RblListingTable::ZoneMap uriBased;
    // Of each IP zone's row: the build since which it is active with that
    // name.
    std::map<int, uint64_t> ipActiveSince;
};

struct RblState {
    ListCache<Zones> list;
    Zones loaded;  // rows of the load in progress, under the list's build
    uint64_t builds = 0;  // under the list's build
};

// Each IP zone of the new copy keeps the mark of the copy before when it
// was active there under the same name; one that was not is active since
// this build.
void MarkActiveSince(const Zones& before, Zones& built, uint64_t build)
{
    for (const auto& [row, zone] : built.ipBased) {
        const auto was = before.ipBased.find(row);
        const auto since = before.ipActiveSince.find(row);
        const bool kept = was != before.ipBased.end() && was->second == zone && since != before.ipActiveSince.end();
        built.ipActiveSince[row] = kept ? since->second : build;
    }
}

RblState& State()
{
    static RblState state;
    return state;
}

// One row of the load statement into the zones of its type; a row of
// another type is no zone the filter asks.
void AddZone(Zones& zones, int argc, char** values)
{
    if (argc != kLoadColumns) {
        return;
    }
    try {
        const std::string_view type = values[2] != nullptr ? values[2] : kNullNumber;
        RblListingTable::ZoneMap* zoneMap = type == kIpBasedType    ? &zones.ipBased
                                            : type == kUriBasedType ? &zones.uriBased
                                                                    : nullptr;
        if (zoneMap != nullptr) {
            (*zoneMap)[StringToInt(values[0] != nullptr ? values[0] : kNullNumber)] =
                values[1] != nullptr ? values[1] : kNullText;
        }
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "RblListingTable::Publish - a row is left out - %s", e.what());
    }
}

}  // namespace

void RblListingTable::Create()
{
    TraceInstance trace("RblListingTable::Create");
    Changed();
    Publish();
}

void RblListingTable::Changed()
{
    State().list.Changed();
}

void RblListingTable::Publish()
{
    ListReader::PublishLogged("RblListingTable", [] {
        RblState& state = State();
        state.list.Publish([&state] {
            state.loaded = {};
            ListReader::Read(kLoadStatement,
                             [&state](int argc, char** values) { AddZone(state.loaded, argc, values); });
            MarkActiveSince(*state.list.Published(), state.loaded, ++state.builds);
            auto built = std::make_shared<const Zones>(std::move(state.loaded));
            state.loaded = {};
            return built;
        });
    });
}

void RblListingTable::Write(const char* operation, const std::string& sql)
{
    if (!ExecuteOrLog(sql, std::string("RblListingTable::") + operation)) {
        return;
    }
    Changed();
    // Inside a transaction of this thread the rows are not committed yet:
    // its owner calls Changed after the commit.
    if (!Connection().HeldHere()) {
        Publish();
    }
}

std::optional<std::string> RblListingTable::ZoneOf(std::string_view typed)
{
    // An address literal keeps its brackets in the domain form: no zone.
    if (typed.starts_with('[')) {
        return std::nullopt;
    }
    std::optional<std::string> zone = DomainName::Comparison(typed);
    if (!zone || zone->size() > kMaxZoneLength) {
        return std::nullopt;
    }
    std::string_view rest = *zone;
    std::string_view label;
    while (!rest.empty()) {
        const size_t dot = std::min(rest.find('.'), rest.size());
        label = rest.substr(0, dot);
        if (!IsHostLabel(label)) {
            return std::nullopt;
        }
        rest.remove_prefix(std::min(dot + 1, rest.size()));
    }
    // No top-level name is all digits: such a name is an address.
    if (std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return zone;
}

void RblListingTable::New(const std::string& zone, int type)
{
    TraceInstance trace("RblListingTable::New");
    Write("New", "insert into rbl_list (group_id, value, type) values(" + std::to_string(kGroup) + ", " +
                     Quote(zone) + ", " + std::to_string(type) + ");");
}

void RblListingTable::Delete(const std::string& zone)
{
    TraceInstance trace("RblListingTable::Delete");
    Write("Delete", "delete from rbl_list where value = " + Quote(zone) + ";");
}

void RblListingTable::UpdateActiveState(const std::string& zone, int active)
{
    TraceInstance trace("RblListingTable::UpdateActiveState");
    Write("UpdateActiveState",
          "update or ignore rbl_list set active = " + std::to_string(active) + " where value = " + Quote(zone) + ";");
}

int RblListingTable::All(SqlRows& rows)
{
    TraceInstance trace("RblListingTable::All");
    try {
        return RunQuery(rows, kAllStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "RblListingTable::All - failed - %s", e.what());
    }
    return 0;
}

RblListingTable::ZoneMap RblListingTable::GetIPLists()
{
    return State().list.Published()->ipBased;
}

RblListingTable::ZoneMap RblListingTable::GetURILists()
{
    return State().list.Published()->uriBased;
}

std::optional<uint64_t> RblListingTable::IPZoneActiveSince(std::string_view zone)
{
    const std::shared_ptr<const Zones> zones = State().list.Published();
    for (const auto& [row, name] : zones->ipBased) {
        if (name == zone) {
            const auto since = zones->ipActiveSince.find(row);
            return since != zones->ipActiveSince.end() ? std::optional<uint64_t>(since->second) : std::nullopt;
        }
    }
    return std::nullopt;
}

int RblListingTable::doCallBack(int argc, char** values, char** names)
{
    return argc == kAllColumns ? SqlLite::doCallBack(argc, values, names) : 0;
}
