#pragma once
// The DNS block lists the RBL filter queries (table `rbl_list`): each zone
// has a type (0 IP-based, asked with the client's reversed address; 1
// URI-based, asked with the host names of the mail's links) and an active
// flag. The filter reads the active zones of each type from a process-wide
// copy (ListCache), built again off the mail's threads: by the writer after
// its write, by a page, and by the list watch for rows another program
// wrote. The block-list page adds, deletes, switches and lists zones.
//
// Thread safety: objects are made for one operation on one thread; the
// lookups and writes of any number of objects on any threads may run at
// once. The lookups hand out copies, so the filter holds no lock while it
// queries DNS.

#include "database/ZarnDatabase.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class RblListingTable : public ZarnDatabase {
public:
    using ZoneMap = std::map<int, std::string>;  // row id to zone

    static constexpr int kIpBased = 0;
    static constexpr int kUriBased = 1;

    RblListingTable() = default;

    // A zone as it is stored: a host name (letters, digits and "-" in
    // labels of 1 to 63 characters, no label all digits last, at most 253
    // characters) in the one domain form (DomainName); none for any other
    // text, an address among them.
    [[nodiscard]] static std::optional<std::string> ZoneOf(std::string_view typed);

    // Loads the active zones at start-up (and after the upgrade rebuilt the
    // table). Failures are logged.
    void Create();
    // Marks the copy stale (a row another program wrote).
    static void Changed();
    // Builds and publishes a new copy on the calling thread when the copy
    // is stale. Failures are logged; the copy published before stays.
    static void Publish();
    // Writes are logged on failure (a zone that is listed already) and
    // leave the change count alone. New writes group 5, active by default.
    void New(const std::string& zone, int type);
    void Delete(const std::string& zone);
    void UpdateActiveState(const std::string& zone, int active);

    // Every row, active or not, as ("rbl_id", "value", "type", "active")
    // pairs in ascending id; answers the row count. With no rows, or after
    // a failure (logged, 0), rows is left as it was.
    int All(SqlRows& rows);

    // The active zones of type 0 (1 for GetURILists) in ascending row id,
    // from the published copy.
    [[nodiscard]] ZoneMap GetIPLists();
    [[nodiscard]] ZoneMap GetURILists();
    // A mark of the time the active IP zone of that name has been active
    // since, from the published copy: it changes once the zone was switched
    // off or removed (or renamed), so what the zone listed before belongs
    // to an earlier mark. None while no such zone is active.
    [[nodiscard]] static std::optional<uint64_t> IPZoneActiveSince(std::string_view zone);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    void Write(const char* operation, const std::string& sql);
};
