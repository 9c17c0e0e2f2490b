#include "database/ValueListTable.h"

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

std::string ValueListTable::Returning() const
{
    return std::string(" returning ") + m_definition.idColumn + ", " + m_definition.valueColumn + ";";
}

std::optional<size_t> ValueListTable::Write(const char* operation, const std::string& sql, Effect effect,
                                            Writer writer)
{
    // A transaction of this thread holds the file's write lock, which the
    // mail writer would wait for: its rows go with it.
    const bool inTransaction = Connection().HeldHere();
    const char* table = m_definition.table;
    SqlRows rows;
    const auto writeCounted = [&sql, &rows, table](SqlLite& connection) {
        rows = connection.WrittenRows(sql);
        CountOwnChanges(connection, table, rows.size());
    };
    try {
        if (inTransaction) {
            rows = WrittenRows(sql);
        } else if (writer == Writer::kShared) {
            RunInTransaction([&] { writeCounted(*this); });
        } else if (writer == Writer::kMail) {
            CommitWrite(writeCounted);
        } else {
            MailWrites().WriteAlone(GetDatabasePath(), writeCounted);
        }
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::%s - failed - %s", m_definition.className, operation, e.what());
        return std::nullopt;
    }
    if (inTransaction) {
        m_cache.Changed();
    } else {
        m_cache.Written(rows, effect);
    }
    return rows.size();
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
    const bool grouped = m_definition.group != kNoGroup;
    const std::string columns = grouped ? std::string("group_id, ") + m_definition.valueColumn
                                        : std::string(m_definition.valueColumn);
    const std::string values = (grouped ? std::to_string(m_definition.group) + ", " : std::string()) +
                               Quote(DomainName::OfListValue(value));
    return Write(operation,
                 std::string(insert) + " into " + m_definition.table + " (" + columns + ") values(" + values + ")" +
                     Returning(),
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
    // A page shows a NULL as the empty text.
    if (shown) {
        where += std::string(" and ifnull(") + m_definition.valueColumn + ", '') = " + Quote(*shown);
    }
    return where + Returning();
}

bool ValueListTable::UpdateRow(const std::string& value, const std::string& row)
{
    if (!IsStorable("Update", value)) {
        return false;
    }
    return Write("Update",
                 std::string("update ") + m_definition.table + " set " + m_definition.valueColumn + " = " +
                     Quote(DomainName::OfListValue(value)) + row,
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

ValueListTable::IdMap ValueListTable::Ids()
{
    return m_cache.Published()->Ids();
}

size_t ValueListTable::Count()
{
    return m_cache.Published()->Size();
}
