#include "database/ValueListTable.h"

#include "database/ListReader.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

ValueListTable::ValueListTable(const Definition& definition, ValueListCache& cache)
    : m_definition(definition), m_cache(cache)
{
}

void ValueListTable::Create()
{
    TraceInstance trace("ValueListTable::Create");
    try {
        m_cache.Load();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Create - failed - %s", m_definition.className, e.what());
    }
}

std::optional<size_t> ValueListTable::Write(const char* operation, const std::string& sql, Effect effect)
{
    const std::optional<SqlRows> rows =
        WriteListRows(m_definition.table, sql, std::string(m_definition.className) + "::" + operation);
    if (!rows) {
        return std::nullopt;
    }
    Written(*rows, effect);
    return rows->size();
}

void ValueListTable::Written(const SqlRows& rows, Effect effect)
{
    if (Connection().HeldHere()) {
        m_cache.Changed();
        return;
    }
    m_cache.Written(rows, effect);
}

void ValueListTable::Publish()
{
    ListReader::PublishLogged(m_definition.className, [this] { m_cache.Publish(); });
}

void ValueListTable::Compact()
{
    ListReader::PublishLogged(m_definition.className, [this] { m_cache.Compact(); });
}

bool ValueListTable::New(const std::string& value)
{
    TraceInstance trace("ValueListTable::New");
    return Insert("New", "insert", value);
}

bool ValueListTable::Ensure(const std::string& value)
{
    TraceInstance trace("ValueListTable::Ensure");
    return Insert("Ensure", "insert or ignore", value);
}

bool ValueListTable::Insert(const char* operation, const char* insert, const std::string& value)
{
    if (!IsStorable(operation, value)) {
        return false;
    }
    return Write(operation,
                 std::string(insert) + " into " + m_definition.table + " (group_id, value) values(" +
                     std::to_string(m_definition.group) + ", " + Quote(DomainName::OfListValue(value)) +
                     ") returning " + m_definition.idColumn + ", value;",
                 Effect::kAdds)
        .has_value();
}

bool ValueListTable::Delete(int id)
{
    TraceInstance trace("ValueListTable::Delete");
    return Write("Delete", std::string("delete from ") + m_definition.table + RowOf(id, std::nullopt)) == 1U;
}

bool ValueListTable::Delete(int id, const std::string& shown)
{
    TraceInstance trace("ValueListTable::Delete");
    return Write("Delete", std::string("delete from ") + m_definition.table + RowOf(id, shown)) == 1U;
}

bool ValueListTable::Update(const std::string& value, int id)
{
    TraceInstance trace("ValueListTable::Update");
    return UpdateRow(value, RowOf(id, std::nullopt));
}

bool ValueListTable::Update(const std::string& value, int id, const std::string& shown)
{
    TraceInstance trace("ValueListTable::Update");
    return UpdateRow(value, RowOf(id, shown));
}

std::string ValueListTable::RowOf(int id, const std::optional<std::string>& shown) const
{
    std::string where = std::string(" where ") + m_definition.idColumn + " = " + std::to_string(id);
    if (shown) {
        where += " and value = " + Quote(*shown);
    }
    return where + " returning " + m_definition.idColumn + ", value;";
}

bool ValueListTable::UpdateRow(const std::string& value, const std::string& row)
{
    if (!IsStorable("Update", value)) {
        return false;
    }
    return Write("Update",
                 std::string("update ") + m_definition.table + " set value = " + Quote(DomainName::OfListValue(value)) +
                     row,
                 Effect::kReplaces) == 1U;
}

bool ValueListTable::IsStorable(const char* operation, const std::string& value) const
{
    if (DomainName::IsListValue(value)) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogError, "%s::%s - failed - the value's domain has an empty label", m_definition.className,
                     operation);
    return false;
}

int ValueListTable::Search(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    return m_cache.Published()->FindSubstring(text);
}

int ValueListTable::SearchWildcard(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    return m_cache.Published()->FindWildcard(text);
}

int ValueListTable::Find(const std::string& value)
{
    return m_cache.Published()->Find(DomainName::OfListValue(value));
}

ValueListTable::ValueMap ValueListTable::List()
{
    return m_cache.Published()->Values();
}
