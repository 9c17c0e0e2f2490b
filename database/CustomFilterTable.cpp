#include "database/CustomFilterTable.h"

#include "database/ByteMask.h"
#include "database/DatabaseSchema.h"
#include "database/ListReader.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/MutexWrite.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"
#include "framework/Utf8.h"
#include "mail/FilterText.h"
#include "mail/HtmlReference.h"
#include "mail/Mailbox.h"

#include <stdexcept>

namespace {

constexpr int kLoadColumns = 5;
constexpr const char* kNullNumber = "0";
constexpr const char* kNullText = "NULL";

const char* TextOr(const char* value, const char* fallback)
{
    return value != nullptr ? value : fallback;
}

std::string RuleFields(int emailHeaderTypeId, int searchTypeId, const std::string& description,
                       const std::string& value)
{
    return std::to_string(emailHeaderTypeId) + ", " + std::to_string(searchTypeId) + ", " +
           SqlLite::Quote(description) + ", " + SqlLite::Quote(value);
}

template <class Item>
const typename CustomFilterTable<Item>::Definition& DefinitionOf();

template <>
const CustomFilterTable<FilterBlackListItem>::Definition& DefinitionOf<FilterBlackListItem>()
{
    static constexpr CustomFilterTable<FilterBlackListItem>::Definition kDefinition{
        "FilterBlackListingTable", "filter_black_listing", "filter_black_id",
        "select filter_black_id, email_header_type_id, search_type_id, description, value "
        "from filter_black_listing;"};
    return kDefinition;
}

template <>
const CustomFilterTable<FilterWhiteListItem>::Definition& DefinitionOf<FilterWhiteListItem>()
{
    static constexpr CustomFilterTable<FilterWhiteListItem>::Definition kDefinition{
        "FilterWhiteListingTable", "filter_white_listing", "filter_white_id",
        "select filter_white_id, email_header_type_id, search_type_id, description, value "
        "from filter_white_listing;"};
    return kDefinition;
}

// Each table's process-wide rule list.
template <class Item>
ListCache<typename CustomFilterTable<Item>::Published>& RuleCache()
{
    static ListCache<typename CustomFilterTable<Item>::Published> list;
    return list;
}

template <class Item>
std::vector<const FilterListItem*> RulesOf(const typename CustomFilterTable<Item>::Rules& rules)
{
    std::vector<const FilterListItem*> items;
    items.reserve(rules.size());
    for (const Pointer<Item>& rule : rules) {
        items.push_back(rule.Get());
    }
    return items;
}

// A rule of the given search type whose value is the given text.
template <class Item>
Item Rule(const std::string& value, FilterSearch search)
{
    return Item(0, static_cast<int>(FilterField::kAllFields), static_cast<int>(search), "", value);
}

}  // namespace

template <class Item>
CustomFilterTable<Item>::Published::Published(Rules loaded)
    : rules(std::move(loaded)), index(RulesOf<Item>(rules))
{
}

template <class Item>
CustomFilterTable<Item>::CustomFilterTable() : m_definition(DefinitionOf<Item>()), m_list(RuleCache<Item>())
{
}

template <class Item>
bool CustomFilterTable<Item>::MatchText(const std::string& value, const std::string& text)
{
    const std::string normal = FilterText::Normalise(text);
    return Rule<Item>(value, FilterSearch::kText).MatchesText(normal, ByteMaskOf(normal), Utf8::IsAscii(normal));
}

template <class Item>
bool CustomFilterTable<Item>::MatchRegex(const std::string& value, const std::string& text)
{
    const std::string normal = FilterText::Normalise(text);
    return Rule<Item>(value, FilterSearch::kRegularExpression)
        .MatchesText(normal, ByteMaskOf(normal), Utf8::IsAscii(normal));
}

template <class Item>
std::string CustomFilterTable<Item>::CheckValue(int searchTypeId, const std::string& value)
{
    return FilterValue(value, searchTypeId).PatternError();
}

template <class Item>
void CustomFilterTable<Item>::Create()
{
    TraceInstance trace("CustomFilterTable::Create");
    m_list.Changed();
    Publish();
}

template <class Item>
void CustomFilterTable<Item>::Publish()
{
    ListReader::PublishLogged(m_definition.className, [this] {
        m_loaded.clear();
        try {
            m_list.Publish([this] {
                ListReader::Read(m_definition.loadStatement,
                                 [this](int argc, char** values) { doCallBack(argc, values, nullptr); });
                auto published = std::make_shared<const Published>(std::move(m_loaded));
                m_loaded.clear();
                return published;
            });
        } catch (...) {
            m_loaded.clear();
            throw;
        }
    });
}

template <class Item>
bool CustomFilterTable<Item>::Write(const char* operation, const std::string& sql)
{
    if (!ExecuteOrLog(sql, std::string(m_definition.className) + "::" + operation)) {
        return false;
    }
    Written();
    return true;
}

template <class Item>
void CustomFilterTable<Item>::ReportPattern(const char* operation, int searchTypeId, const std::string& value)
{
    const std::string error = CheckValue(searchTypeId, value);
    if (!error.empty()) {
        fwk::Logger::Log(fwk::kLogWarning, "%s::%s - regular expression does not compile, the rule never matches - %s",
                         m_definition.className, operation, error.c_str());
    }
}

template <class Item>
bool CustomFilterTable<Item>::New(int emailHeaderTypeId, int searchTypeId, const std::string& description,
                                  const std::string& value)
{
    TraceInstance trace("CustomFilterTable::New");
    const std::string sql = std::string("insert into ") + m_definition.table +
                            " (email_header_type_id, search_type_id, description, value) values(" +
                            RuleFields(emailHeaderTypeId, searchTypeId, description, value) + ");";
    if (!Write("New", sql)) {
        return false;
    }
    ReportPattern("New", searchTypeId, value);
    return true;
}

template <class Item>
void CustomFilterTable<Item>::Update(int emailHeaderTypeId, int searchTypeId, const std::string& description,
                                     const std::string& value, int id)
{
    TraceInstance trace("CustomFilterTable::Update");
    const std::string sql = std::string("update ") + m_definition.table +
                            " set email_header_type_id = " + std::to_string(emailHeaderTypeId) +
                            ", search_type_id = " + std::to_string(searchTypeId) + ", description = " +
                            Quote(description) + ", value = " + Quote(value) + " where " + m_definition.idColumn +
                            " = " + std::to_string(id) + ";";
    if (Write("Update", sql)) {
        ReportPattern("Update", searchTypeId, value);
    }
}

template <class Item>
void CustomFilterTable<Item>::Delete(int id)
{
    TraceInstance trace("CustomFilterTable::Delete");
    Write("Delete", std::string("delete from ") + m_definition.table + " where " + m_definition.idColumn + " = " +
                        std::to_string(id) + ";");
}

template <class Item>
bool CustomFilterTable<Item>::Update(int emailHeaderTypeId, int searchTypeId, const std::string& description,
                                     const std::string& value, int id, const ShownRule& shown)
{
    TraceInstance trace("CustomFilterTable::Update");
    const std::string sql = std::string("update ") + m_definition.table +
                            " set email_header_type_id = " + std::to_string(emailHeaderTypeId) +
                            ", search_type_id = " + std::to_string(searchTypeId) + ", description = " +
                            Quote(description) + ", value = " + Quote(value) + ShownRow(id, shown);
    if (!WriteRow("Update", sql)) {
        return false;
    }
    ReportPattern("Update", searchTypeId, value);
    return true;
}

template <class Item>
bool CustomFilterTable<Item>::Delete(int id, const ShownRule& shown)
{
    TraceInstance trace("CustomFilterTable::Delete");
    return WriteRow("Delete", std::string("delete from ") + m_definition.table + ShownRow(id, shown));
}

template <class Item>
std::string CustomFilterTable<Item>::ShownRow(int id, const ShownRule& shown) const
{
    // A page shows a NULL as the empty text, and a NULL type as 0.
    return std::string(" where ") + m_definition.idColumn + " = " + std::to_string(id) +
           " and ifnull(email_header_type_id, 0) = " + std::to_string(shown.emailHeaderTypeId) +
           " and ifnull(search_type_id, 0) = " + std::to_string(shown.searchTypeId) +
           " and ifnull(description, '') = " + Quote(shown.description) + " and ifnull(value, '') = " +
           Quote(shown.value) + " returning " + m_definition.idColumn + ";";
}

template <class Item>
bool CustomFilterTable<Item>::WriteRow(const char* operation, const std::string& sql)
{
    const std::optional<int> changed = ChangedRowsOrLog(sql, std::string(m_definition.className) + "::" + operation);
    if (!changed) {
        return false;
    }
    Written();
    return *changed == 1;
}

template <class Item>
void CustomFilterTable<Item>::Written()
{
    m_list.Changed();
    // Inside a transaction of this thread the rows are not committed yet:
    // its owner calls Changed after the commit.
    if (!Connection().HeldHere()) {
        Publish();
    }
}

template <class Item>
typename CustomFilterTable<Item>::Rules CustomFilterTable<Item>::List()
{
    return m_list.Published()->rules;
}

template <class Item>
void CustomFilterTable<Item>::ForEachStored(
    const std::function<void(std::string_view description, std::string_view value)>& take)
{
    ListReader::Read(std::string("select description, value from ") + m_definition.table + ";",
                     [&take](int argc, char** values) {
                         if (argc == 2) {
                             take(values[0] != nullptr ? values[0] : "", values[1] != nullptr ? values[1] : "");
                         }
                     });
}

template <class Item>
int CustomFilterTable<Item>::Search(const Pointer<Email>& mail, std::string& result)
{
    FilterFields fields([&mail](FilterFields::Text text) -> std::string {
        switch (text) {
        case FilterFields::Text::kRaw: return mail->GetRaw();
        // Rules are matched against the senders in lower case, as the
        // recipients are, and against addresses without the quotes of a
        // local part that needs none; the mail keeps them as sent.
        case FilterFields::Text::kMailFrom: return ToLower(Mailbox::Unquoted(mail->GetMailFrom()));
        case FilterFields::Text::kHeaderFrom: return ToLower(Mailbox::Unquoted(mail->GetHeaderFrom()));
        case FilterFields::Text::kTo: return Mailbox::UnquotedAll(mail->GetTo());
        // The subject is kept as entity text, the system's own: its numbers
        // are exact.
        case FilterFields::Text::kSubject:
            return HtmlReference::DecodeAll(mail->GetSubject(), HtmlReference::Numbers::kExact);
        case FilterFields::Text::kHeaders: return mail->GetHeaders();
        case FilterFields::Text::kBody: return mail->GetBody();
        case FilterFields::Text::kShownHeaders: return FilterText::ShownHeader(mail->GetHeaders());
        case FilterFields::Text::kShownBody: return FilterText::ShownBody(mail->GetRaw());
        case FilterFields::Text::kShownRaw: break;  // made of the two above
        }
        return {};
    });
    return Search(fields, result);
}

template <class Item>
int CustomFilterTable<Item>::Search(FilterFields& fields, std::string& result)
{
    const std::shared_ptr<const Published> published = m_list.Published();
    const Rules& rules = published->rules;
    const uint32_t first =
        published->index.FirstMatch(fields, [&](uint32_t rank) { return rules[rank]->Matches(fields); });
    if (first == FilterRuleIndex::kNone) {
        return 0;
    }
    const Pointer<Item>& rule = rules[first];
    result = rule->GetDescription();
    const bool text = rule->GetSearchTypeId() == static_cast<int>(FilterSearch::kText);
    fwk::Logger::Log(fwk::kLogDebug, "%s::Search - %s match - %s::%s", m_definition.className,
                     text ? "text" : "regular expression", result.c_str(), rule->GetValue().c_str());
    return rule->GetId();
}

template <class Item>
int CustomFilterTable<Item>::doCallBack(int argc, char** values, char** names)
{
    if (argc != kLoadColumns) {
        return 0;
    }
    try {
        const int id = StringToInt(TextOr(values[0], kNullNumber));
        const int emailHeaderTypeId = StringToInt(TextOr(values[1], kNullNumber));
        const int searchTypeId = StringToInt(TextOr(values[2], kNullNumber));
        auto rule = MakePointer<Item>(id, emailHeaderTypeId, searchTypeId, TextOr(values[3], kNullText),
                                      TextOr(values[4], kNullText));
        const std::string error = rule->PatternError();
        if (!error.empty()) {
            fwk::Logger::Log(fwk::kLogWarning,
                             "%s::doCallBack - rule %d - regular expression does not compile, the rule never "
                             "matches - %s",
                             m_definition.className, id, error.c_str());
        }
        m_loaded.push_back(std::move(rule));
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "%s::doCallBack - exception - %s", m_definition.className, e.what());
    }
    return 0;
}

template class CustomFilterTable<FilterBlackListItem>;
template class CustomFilterTable<FilterWhiteListItem>;
