#include "database/SchemaProbe.h"

#include "database/ZarnDatabase.h"
#include "framework/StringUtils.h"

#include <algorithm>

namespace {

SqlRows Query(const std::string& sql)
{
    ZarnDatabase database;
    SqlRows rows;
    database.RunQuery(rows, sql);
    return rows;
}

}  // namespace

bool TableExists(const std::string& table)
{
    const SqlRows rows = Query("select name from sqlite_master where type = 'table' and name = " +
                               SqlLite::Quote(table) + ";");
    return !rows.empty();
}

std::vector<std::string> ColumnNames(const std::string& table)
{
    std::vector<std::string> names;
    for (const SqlRow& row : Query("select name from pragma_table_info(" + SqlLite::Quote(table) + ");")) {
        names.push_back(row.front().second);
    }
    return names;
}

bool ColumnExists(const std::string& table, const std::string& column)
{
    const std::vector<std::string> names = ColumnNames(table);
    return std::find(names.begin(), names.end(), column) != names.end();
}

std::string ColumnType(const std::string& table, const std::string& column)
{
    const SqlRows rows = Query("select type from pragma_table_info(" + SqlLite::Quote(table) + ") where name = " +
                               SqlLite::Quote(column) + ";");
    return rows.empty() ? std::string() : ToLower(rows.front().front().second);
}
