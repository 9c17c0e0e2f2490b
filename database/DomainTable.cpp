#include "database/DomainTable.h"

#include "database/ListReader.h"
#include "database/SQLiteException.h"
#include "database/ValueListCache.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kClassName = "DomainTable";
constexpr const char* kTable = "domains";
constexpr const char* kLoadStatement = "select domain_id, domain from domains order by domain;";
constexpr const char* kReturning = " returning domain_id, domain;";
constexpr int kSearchColumns = 1;
constexpr const char* kNullText = "NULL";
constexpr const char* kSeparator = ", ";

ValueListCache& Cache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(kClassName, kLoadStatement, &DomainName::OfListValue);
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
        Cache().Load();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "DomainTable::Create - failed - %s", e.what());
    }
}

void DomainTable::Changed()
{
    Cache().Changed();
}

void DomainTable::Publish()
{
    ListReader::PublishLogged(kClassName, [] { Cache().Publish(); });
}

void DomainTable::Compact()
{
    ListReader::PublishLogged(kClassName, [] { Cache().Compact(); });
}

std::optional<size_t> DomainTable::Write(const char* operation, const std::string& sql, Effect effect)
{
    const std::optional<SqlRows> rows = WriteListRows(kTable, sql, std::string("DomainTable::") + operation);
    if (!rows) {
        return std::nullopt;
    }
    // Inside a transaction of this thread the rows are not committed yet:
    // its owner calls Changed after the commit.
    if (Connection().HeldHere()) {
        Changed();
        return rows->size();
    }
    Cache().Written(*rows, effect);
    return rows->size();
}

bool DomainTable::New(const std::string& domain)
{
    TraceInstance trace("DomainTable::New");
    return Write("New",
                 "insert into domains (domain) values(" + Quote(DomainName::OfListValue(domain)) + ")" + kReturning,
                 Effect::kAdds)
        .has_value();
}

void DomainTable::Delete(int id)
{
    TraceInstance trace("DomainTable::Delete");
    (void)Write("Delete", "delete from domains where domain_id = " + std::to_string(id) + kReturning, Effect::kRemoves);
}

void DomainTable::Update(const std::string& domain, int id)
{
    TraceInstance trace("DomainTable::Update");
    (void)Write("Update",
                "update domains set domain = " + Quote(DomainName::OfListValue(domain)) +
                    " where domain_id = " + std::to_string(id) + kReturning,
                Effect::kReplaces);
}

bool DomainTable::Delete(int id, const std::string& shown)
{
    TraceInstance trace("DomainTable::Delete");
    return Write("Delete",
                 "delete from domains where domain_id = " + std::to_string(id) + " and domain = " + Quote(shown) +
                     kReturning,
                 Effect::kRemoves) == 1U;
}

bool DomainTable::Update(const std::string& domain, int id, const std::string& shown)
{
    TraceInstance trace("DomainTable::Update");
    return Write("Update",
                 "update domains set domain = " + Quote(DomainName::OfListValue(domain)) +
                     " where domain_id = " + std::to_string(id) + " and domain = " + Quote(shown) + kReturning,
                 Effect::kReplaces) == 1U;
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

int DomainTable::doCallBack(int argc, char** values, char** /*names*/)
{
    if (argc != kSearchColumns) {
        return 0;
    }
    if (!m_result.empty()) {
        m_result += kSeparator;
    }
    m_result += '"' + JsonStringContent(values[0] != nullptr ? values[0] : kNullText) + '"';
    return 0;
}
