#include "database/HeldMailTable.h"

#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/TraceInstance.h"

#include <optional>

std::string HeldMailTable::Place(const char* method) const
{
    return std::string(m_layout.className) + "::" + method;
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
