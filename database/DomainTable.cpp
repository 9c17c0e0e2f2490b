#include "database/DomainTable.h"

#include "database/SQLiteException.h"
#include "database/ValueListCache.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kLoadStatement = "select domain_id, domain from domains;";
constexpr int kSearchColumns = 1;
constexpr const char* kNullText = "NULL";
constexpr const char* kSeparator = ", ";

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(&DomainName::OfListValue);
    return cache;
}

// The text as the content of a JSON string: quotes, backslashes and control
// characters escaped, and "<", ">" and "&" too, so the answer cannot end a
// script block of the page that shows it.
std::string JsonStringContent(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
                escaped += StringFormat("\\u%04x", byte).ToString();
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

}  // namespace

void DomainTable::Create()
{
    TraceInstance trace("DomainTable::Create");
    try {
        Cache().Load(*this, kLoadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "DomainTable::Create - failed - %s", e.what());
    }
}

void DomainTable::Changed()
{
    Cache().Changed();
}

void DomainTable::Publish()
{
    if (!Cache().Stale()) {
        return;
    }
    try {
        DomainTable table;
        Cache().Publish(table, kLoadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "DomainTable::Publish - failed - %s", e.what());
    }
}

bool DomainTable::Write(const char* operation, const std::string& sql)
{
    if (!ExecuteOrLog(sql, std::string("DomainTable::") + operation)) {
        return false;
    }
    Written();
    return true;
}

bool DomainTable::New(const std::string& domain)
{
    TraceInstance trace("DomainTable::New");
    return Write("New", "insert into domains (domain) values(" + Quote(DomainName::OfListValue(domain)) + ");");
}

void DomainTable::Delete(int id)
{
    TraceInstance trace("DomainTable::Delete");
    Write("Delete", "delete from domains where domain_id = " + std::to_string(id) + ";");
}

void DomainTable::Update(const std::string& domain, int id)
{
    TraceInstance trace("DomainTable::Update");
    Write("Update", "update domains set domain = " + Quote(DomainName::OfListValue(domain)) +
                        " where domain_id = " + std::to_string(id) + ";");
}

bool DomainTable::Delete(int id, const std::string& shown)
{
    TraceInstance trace("DomainTable::Delete");
    return WriteRow("Delete", "delete from domains where domain_id = " + std::to_string(id) +
                                  " and domain = " + Quote(shown) + " returning domain_id;");
}

bool DomainTable::Update(const std::string& domain, int id, const std::string& shown)
{
    TraceInstance trace("DomainTable::Update");
    return WriteRow("Update", "update domains set domain = " + Quote(DomainName::OfListValue(domain)) +
                                  " where domain_id = " + std::to_string(id) + " and domain = " + Quote(shown) +
                                  " returning domain_id;");
}

bool DomainTable::WriteRow(const char* operation, const std::string& sql)
{
    const std::optional<int> changed = ChangedRowsOrLog(sql, std::string("DomainTable::") + operation);
    if (!changed) {
        return false;
    }
    Written();
    return *changed == 1;
}

void DomainTable::Written()
{
    Cache().Changed();
    // Inside a transaction of this thread the rows are not committed yet:
    // its owner calls Changed after the commit.
    if (!Connection().HeldHere()) {
        Publish();
    }
}

std::string DomainTable::Search(const std::string& text)
{
    TraceInstance trace("DomainTable::Search");
    m_result.clear();
    // Without the order SQLite may walk the unique index, in name order.
    ExecuteOrLog("select domain from domains where domain like " + Quote("%" + text + "%") + " order by domain_id;",
                 "DomainTable::Search");
    return m_result;
}

int DomainTable::Find(const std::string& domain)
{
    return Cache().Published()->Find(DomainName::OfListValue(domain));
}

DomainTable::IdMap DomainTable::List()
{
    return Cache().Published()->Ids();
}

size_t DomainTable::Count()
{
    return Cache().Published()->Size();
}

int DomainTable::doCallBack(int argc, char** values, char** names)
{
    if (argc == kSearchColumns) {
        if (!m_result.empty()) {
            m_result += kSeparator;
        }
        m_result += '"' + JsonStringContent(values[0] != nullptr ? values[0] : kNullText) + '"';
        return 0;
    }
    try {
        Cache().AddRow(argc, values);
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "DomainTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}
