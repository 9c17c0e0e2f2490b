#include "database/IPListTable.h"

#include "database/DatabaseSchema.h"
#include "database/ListReader.h"
#include "database/SQLiteException.h"
#include "database/SchemaProbe.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"
#include "framework/net/IPAddress.h"
#include "framework/net/IPv4Address.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int kGroup = static_cast<int>(SettingGroup::kWhiteListingIps);
constexpr int kLoadColumns = 3;
// Rows of the old layout, read back by the upgrade: the address as the
// decimal text of its 32-bit value in network byte order.
constexpr int kUpgradeColumns = 2;
constexpr const char* kNullNumber = "0";
constexpr const char* kNullText = "NULL";
constexpr const char* kOddRowHighlight = "Gray";
constexpr const char* kEvenRowHighlight = "";
constexpr const char* kFailedListing = " ";

constexpr const char* kMigrationSavepoint = "ip_list_migration";
constexpr const char* kCurrentIpType = "varchar";

const char* TextOr(const char* value, const char* fallback)
{
    return value != nullptr ? value : fallback;
}

// An address stored as a decimal integer by an older version: the 32 bits
// in network byte order, written signed or unsigned.
uint32_t StoredAddress(const std::string& text)
{
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("stored address is not a 32-bit integer: " + text);
    }
    return static_cast<uint32_t>(value);
}

// Copies the entries aside, rebuilds the table and reads the copies back
// through the row callback, which adds each again; in one savepoint.
std::string MigrationSql(const char* table, SchemaTable schemaTable)
{
    const std::string name = table;
    return std::string("savepoint ") + kMigrationSavepoint + "; " +
           "drop table if exists listing_ip; "
           "create temp table listing_ip (ip integer unique, description varchar unique); "
           "insert into listing_ip (ip, description) select ip, description from " + name + "; " +
           "drop table if exists " + name + "; " + DatabaseSchema::CreationText(schemaTable) +
           "select ip, description from listing_ip; "
           "drop table if exists listing_ip; " +
           "release " + kMigrationSavepoint + ";";
}

}  // namespace

IPListTable::IPListTable(const Definition& definition, ListCache<IPListSnapshot>& list, std::string rowTemplate)
    : m_definition(definition), m_list(list), m_rowTemplate(std::move(rowTemplate))
{
}

void IPListTable::Create()
{
    TraceInstance trace("IPListTable::Create");
    m_list.Changed();
    Publish();
}

void IPListTable::Publish()
{
    ListReader::PublishLogged(m_definition.className, [this] {
        m_loaded.clear();
        try {
            m_list.Publish([this] {
                ListReader::Read(m_definition.loadStatement,
                                 [this](int argc, char** values) { doCallBack(argc, values, nullptr); });
                auto built = std::make_shared<const IPListSnapshot>(m_loaded);
                m_loaded.clear();
                return built;
            });
        } catch (...) {
            m_loaded.clear();
            throw;
        }
    });
}

bool IPListTable::Write(const char* operation, const std::string& sql)
{
    if (!ExecuteOrLog(sql, std::string(m_definition.className) + "::" + operation)) {
        return false;
    }
    Written();
    return true;
}

std::string IPListTable::InsertSql(const std::string& ip, const std::string& description) const
{
    return std::string("insert into ") + m_definition.table + " (group_id, ip, description) values(" +
           std::to_string(kGroup) + ", " + Quote(ip) + ", " + Quote(description) + ");";
}

bool IPListTable::IsEntry(std::string_view text)
{
    const std::optional<IPv4Address::Network> network = IPv4Address::ReadNetwork(text);
    return network && network->address != 0;
}

bool IPListTable::New(const std::string& ip, const std::string& description)
{
    TraceInstance trace("IPListTable::New");
    if (!IsEntry(ip)) {
        fwk::Logger::Log(fwk::kLogError, "%s::New - failed - not an IPv4 address or range",
                         m_definition.className);
        return false;
    }
    return Write("New", InsertSql(ip, description));
}

void IPListTable::Delete(int id)
{
    TraceInstance trace("IPListTable::Delete");
    Write("Delete", std::string("delete from ") + m_definition.table + " where " + m_definition.idColumn + " = " +
                        std::to_string(id) + ";");
}

bool IPListTable::Delete(int id, const std::string& shownIp, const std::string& shownDescription)
{
    TraceInstance trace("IPListTable::Delete");
    const std::string sql = std::string("delete from ") + m_definition.table + " where " + m_definition.idColumn +
                            " = " + std::to_string(id) + " and ifnull(ip, '') = " + Quote(shownIp) +
                            " and ifnull(description, '') = " + Quote(shownDescription) + " returning " +
                            m_definition.idColumn + ";";
    const std::optional<int> removed = ChangedRowsOrLog(sql, std::string(m_definition.className) + "::Delete");
    if (!removed) {
        return false;
    }
    Written();
    return *removed == 1;
}

void IPListTable::Written()
{
    m_list.Changed();
    // Inside a transaction of this thread the rows are not committed yet:
    // its owner calls Changed after the commit.
    if (!Connection().HeldHere()) {
        Publish();
    }
}

bool IPListTable::Holds(const std::string& ip, const std::string& description)
{
    ZarnDatabase reader;
    SqlRows rows;
    try {
        reader.RunQuery(rows, std::string("select count(*) from ") + m_definition.table + " where ip = " + Quote(ip) +
                                  " and description = " + Quote(description) + ";");
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Holds - failed - %s", m_definition.className, e.what());
        return false;
    }
    return !rows.empty() && !rows.front().empty() && rows.front().front().second != "0";
}

int IPListTable::Match(uint32_t address)
{
    return m_list.Published()->Match(address);
}

std::string IPListTable::Search()
{
    TraceInstance trace("IPListTable::Search");
    m_result.clear();
    m_rendering = true;
    bool failed = false;
    try {
        Execute(m_definition.loadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Search - failed - %s", m_definition.className, e.what());
        failed = true;
    }
    m_rendering = false;
    return failed ? kFailedListing : m_result;
}

int IPListTable::doCallBack(int argc, char** values, char** names)
{
    try {
        if (argc == kLoadColumns) {
            AddLoadedRow(values);
        } else if (argc == kUpgradeColumns) {
            AddUpgradedRow(values);
        }
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::doCallBack - exception - %s", m_definition.className, e.what());
    }
    return 0;
}

void IPListTable::AddLoadedRow(char** values)
{
    const std::string idText = TextOr(values[0], kNullNumber);
    const std::string ip = TextOr(values[1], kNullNumber);
    const int id = StringToInt(idText);
    if (!m_rendering) {
        m_loaded[ip] = id;
        return;
    }
    m_result += FillRow(m_rowTemplate, {
                                           {"IP", ip, FieldKind::kText},
                                           {"Description", TextOr(values[2], kNullText), FieldKind::kText},
                                           {"IPLink", idText, FieldKind::kMarkup},
                                           {"RowHighlight", NextRowHighlight(kOddRowHighlight, kEvenRowHighlight),
                                            FieldKind::kMarkup},
                                       });
}

void IPListTable::AddUpgradedRow(char** values)
{
    // This runs under the connection's mutex: the list cache, whose lock
    // comes first, learns of the rows only once the migration is done.
    const std::string sql =
        InsertSql(IPToString(StoredAddress(TextOr(values[0], kNullNumber))), TextOr(values[1], kNullText));
    (void)ExecuteOrLog(sql, std::string(m_definition.className) + "::New");
}

bool IPListTable::HasOldLayout()
{
    const std::vector<std::string> current = {m_definition.idColumn, "group_id", "ip", "description",
                                              "created_date"};
    if (ColumnNames(m_definition.table) != current || ColumnType(m_definition.table, "ip") != kCurrentIpType) {
        return true;
    }
    ZarnDatabase probe;
    SqlRows rows;
    probe.RunQuery(rows, std::string("select count(*) from ") + m_definition.table +
                             " where typeof(ip) = 'integer' or "
                             "(typeof(ip) = 'text' and ip <> '' and ltrim(ip, '-') not glob '*[^0-9]*');");
    return !rows.empty() && rows.front().front().second != "0";
}

void IPListTable::Migrate(const char* operation, SchemaTable schemaTable)
{
    TraceInstance trace("IPListTable::Migrate");
    try {
        if (!HasOldLayout()) {
            return;
        }
        Execute(MigrationSql(m_definition.table, schemaTable));
        // The rebuilt table lost its change triggers, where the file had
        // them already.
        if (!ColumnNames(DatabaseSchema::kListChangeTable).empty()) {
            Execute(DatabaseSchema::CreationText(SchemaTable::kListChange));
        }
        m_list.Changed();
        if (!Connection().HeldHere()) {
            Publish();
        }
    } catch (const SQLiteException& e) {
        try {
            Execute(std::string("rollback to ") + kMigrationSavepoint + "; release " + kMigrationSavepoint + ";");
        } catch (const SQLiteException&) {
            // The savepoint was never opened.
        }
        fwk::Logger::Log(fwk::kLogError, "%s::%s - failed - %s", m_definition.className, operation, e.what());
    }
}
