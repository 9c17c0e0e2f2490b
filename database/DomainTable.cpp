#include "database/DomainTable.h"

#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"
#include "mail/DomainName.h"

#include <string_view>

namespace {

constexpr ValueListTable::Definition kDefinition{"DomainTable", "domains", "domain_id", "domain",
                                                 ValueListTable::kNoGroup,
                                                 "select domain_id, domain from domains order by domain;"};
constexpr int kSearchColumns = 1;
constexpr const char* kNullText = "NULL";
constexpr const char* kSeparator = ", ";

ValueListCache& DomainCache()
{
    // Rows are found in the one form of a list value.
    static ValueListCache cache(kDefinition.className, kDefinition.loadStatement, &DomainName::OfListValue);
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

DomainTable::DomainTable() : ValueListTable(kDefinition, DomainCache()) {}

std::string DomainTable::Containing(const std::string& text)
{
    TraceInstance trace("DomainTable::Containing");
    m_result.clear();
    // Without the order SQLite may walk the unique index, in name order.
    ExecuteOrLog("select domain from domains where domain like " + Quote("%" + text + "%") + " order by domain_id;",
                 "DomainTable::Containing");
    return m_result;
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
