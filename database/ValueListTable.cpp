#include "database/ValueListTable.h"

#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <stdexcept>

ValueListTable::ValueListTable(const Definition& definition, ValueListCache& cache)
    : m_definition(definition), m_cache(cache)
{
}

void ValueListTable::Create()
{
    TraceInstance trace("ValueListTable::Create");
    try {
        m_cache.Load(*this, m_definition.loadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Create - failed - %s", m_definition.className, e.what());
    }
}

bool ValueListTable::Write(const char* operation, const std::string& sql)
{
    if (!ExecuteOrLog(sql, std::string(m_definition.className) + "::" + operation)) {
        return false;
    }
    Written();
    return true;
}

void ValueListTable::Written()
{
    m_cache.Changed();
    if (!Connection().HeldHere()) {
        Publish();
    }
}

void ValueListTable::Publish()
{
    try {
        m_cache.Publish(*this, m_definition.loadStatement);
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::Publish - failed - %s", m_definition.className, e.what());
    }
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
    return Write(operation, std::string(insert) + " into " + m_definition.table + " (group_id, value) values(" +
                                std::to_string(m_definition.group) + ", " + Quote(DomainName::OfListValue(value)) +
                                ");");
}

bool ValueListTable::Delete(int id)
{
    TraceInstance trace("ValueListTable::Delete");
    return WriteRow("Delete", std::string("delete from ") + m_definition.table + RowOf(id, std::nullopt));
}

bool ValueListTable::Delete(int id, const std::string& shown)
{
    TraceInstance trace("ValueListTable::Delete");
    return WriteRow("Delete", std::string("delete from ") + m_definition.table + RowOf(id, shown));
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
    return where + " returning " + m_definition.idColumn + ";";
}

bool ValueListTable::UpdateRow(const std::string& value, const std::string& row)
{
    if (!IsStorable("Update", value)) {
        return false;
    }
    return WriteRow("Update", std::string("update ") + m_definition.table +
                                  " set value = " + Quote(DomainName::OfListValue(value)) + row);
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

bool ValueListTable::WriteRow(const char* operation, const std::string& sql)
{
    const std::optional<int> changed = ChangedRowsOrLog(sql, std::string(m_definition.className) + "::" + operation);
    if (!changed) {
        return false;
    }
    Written();
    return *changed == 1;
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

ValueListTable::ValueMap ValueListTable::List()
{
    return m_cache.Published()->Values();
}

int ValueListTable::Find(const std::string& value)
{
    return m_cache.Published()->Find(DomainName::OfListValue(value));
}

int ValueListTable::doCallBack(int argc, char** values, char** names)
{
    try {
        m_cache.AddRow(argc, values);
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::doCallBack - exception - %s", m_definition.className, e.what());
    }
    return 0;
}
