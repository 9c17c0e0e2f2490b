#include "database/HeldMailTable.h"

#include "database/ConfigureTable.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/TraceInstance.h"

#include <optional>

HeldMailTable::HeldMailTable(const Layout& layout, std::string rowTemplate)
    : m_rowTemplate(std::move(rowTemplate)), m_layout(layout)
{
}

std::string HeldMailTable::Place(const char* method) const
{
    return std::string(m_layout.className) + "::" + method;
}

std::string HeldMailTable::Search(const std::string& from, const std::string& to, const std::string& subject,
                                  int date, int lines, int offset)
{
    const std::string place = Place("Search");
    TraceInstance trace(place);
    m_result.clear();
    if (offset < 0) {
        fwk::Logger::Log(fwk::kLogError, "%s - failed - the offset is below 0", place.c_str());
        return " ";
    }
    m_offset = std::to_string(offset);
    const int count = MailRowText::PageSize(lines);
    std::string sql = std::string(m_layout.listColumns) + "   where " + MailRowText::Contains("email_from", from);
    if (to.size() > 2) {
        sql += "   and " + MailRowText::ContainsRecipient("email_to", to);
    }
    if (subject.size() > 2) {
        sql += "   and " + MailRowText::Contains("email_subject", subject);
    }
    sql += MailRowText::CreatedBefore(date, "and");
    sql += m_layout.order + m_offset + "," + std::to_string(count);
    return Listing(sql, "Search");
}

std::string HeldMailTable::Current(int date, int lines)
{
    const std::string place = Place("Current");
    TraceInstance trace(place);
    m_result.clear();
    const int count = MailRowText::PageSize(lines);
    const std::string sql =
        m_layout.listColumns + MailRowText::CreatedBefore(date, "where") + m_layout.order + std::to_string(count);
    return Listing(sql, "Current");
}

std::string HeldMailTable::Listing(const std::string& sql, const char* method)
{
    m_viewLength = ConfigureTable::Int(setting::kViewBodyMax);
    return ExecuteOrLog(sql, Place(method)) ? m_result : " ";
}

std::string HeldMailTable::Rescue(const std::string& encodedId)
{
    const std::string place = Place("Rescue");
    TraceInstance trace(place);
    m_result.clear();
    const std::optional<int> id = DecodeId(encodedId);
    if (!id) {
        return m_result;
    }
    try {
        m_linesAsSent = MailRowText::HoldsLinesAsSent(m_layout.table, m_layout.idColumn, *id);
    } catch (const SQLiteException& e) {
        // A mail whose lines cannot be told is never sent.
        fwk::Logger::Log(fwk::kLogError, "%s - failed - %s", place.c_str(), e.what());
        return m_result;
    }
    if (!ExecuteOrLog(std::string("select ") + m_layout.recordColumns + " from " + m_layout.table + "    where " +
                          m_layout.idColumn + " = " + std::to_string(*id) + ";",
                      place)) {
        m_result.clear();
    }
    return m_result;
}

bool HeldMailTable::Rescued(const std::string& encodedId)
{
    const std::string place = Place("Rescued");
    TraceInstance trace(place);
    m_result.clear();
    const std::optional<int> id = DecodeId(encodedId);
    if (!id) {
        return false;
    }
    // The returned id tells that a row was there to be marked.
    const bool updated =
        ExecuteOrLog(std::string("update ") + m_layout.table + " set rescued = 1   where " + m_layout.idColumn + " = " +
                         std::to_string(*id) + " returning " + m_layout.idColumn + ";",
                     place);
    return updated && m_result == std::to_string(*id);
}

int HeldMailTable::RemoveByDate(const std::string& date, int limit)
{
    const std::string place = Place("RemoveByDate");
    TraceInstance trace(place);
    m_result.clear();
    return RemoveRows(MailRowText::DeleteBefore(m_layout.table, m_layout.idColumn, date, limit), place);
}
