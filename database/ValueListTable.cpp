#include "database/ValueListTable.h"

#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"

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
    m_cache.Changed();
    return true;
}

bool ValueListTable::New(const std::string& value)
{
    TraceInstance trace("ValueListTable::New");
    return Write("New", std::string("insert into ") + m_definition.table + " (group_id, value) values(" +
                     std::to_string(m_definition.group) + ", " + Quote(value) + ");");
}

void ValueListTable::Delete(int id)
{
    TraceInstance trace("ValueListTable::Delete");
    Write("Delete", std::string("delete from ") + m_definition.table + " where group_id = " +
                        std::to_string(m_definition.group) + " and " + m_definition.idColumn + " = " +
                        std::to_string(id) + ";");
}

void ValueListTable::Update(const std::string& value, int id)
{
    TraceInstance trace("ValueListTable::Update");
    Write("Update", std::string("update ") + m_definition.table + " set value = " + Quote(value) +
                        " where group_id = " + std::to_string(m_definition.group) + " and " +
                        m_definition.idColumn + " = " + std::to_string(id) + ";");
}

int ValueListTable::Search(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    return m_cache.Current(*this, m_definition.loadStatement)->FindSubstring(text);
}

int ValueListTable::SearchWildcard(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    return m_cache.Current(*this, m_definition.loadStatement)->FindWildcard(text);
}

ValueListTable::ValueMap ValueListTable::List()
{
    return m_cache.Current(*this, m_definition.loadStatement)->Values();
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
