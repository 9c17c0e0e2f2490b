#include "admin/lists/FilterListTransfer.h"

#include "admin/lists/ListXml.h"
#include "admin/lists/UploadedFile.h"
#include "database/BoundedTransactions.h"
#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/ImportProgress.h"
#include "database/ZarnDatabase.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "framework/XMLParser.h"
#include "web/PageWork.h"
#include "web/WebChannel.h"

#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr const char* kRoot = "zarn::CustomFilters";
constexpr const char* kItem = "zarn::Filter";
constexpr const char* kId = "zarn::ID";
constexpr const char* kDescription = "zarn::Description";
constexpr const char* kHeaderType = "zarn::EmailHeaderType";
constexpr const char* kSearchType = "zarn::SearchType";
constexpr const char* kValue = "zarn::Value";

struct Rule {
    int headerType = 0;
    int searchType = 0;
    std::string description;
    std::string value;
};

template <class Table>
std::string Export()
{
    std::string file;
    ListXml::AppendLine(file, 0, std::string("<") + kRoot + ">");
    for (const auto& rule : Table().List()) {
        PageWork::CheckCut();
        ListXml::AppendLine(file, 1, std::string("<") + kItem + ">");
        ListXml::AppendElement(file, kId, std::to_string(rule->GetId()));
        ListXml::AppendElement(file, kDescription, rule->GetDescription());
        ListXml::AppendElement(file, kHeaderType, std::to_string(rule->GetEmailHeaderTypeId()));
        ListXml::AppendElement(file, kSearchType, std::to_string(rule->GetSearchTypeId()));
        ListXml::AppendElement(file, kValue, rule->GetValue());
        ListXml::AppendLine(file, 1, std::string("</") + kItem + ">");
    }
    ListXml::AppendLine(file, 0, std::string("</") + kRoot + ">");
    return file;
}

// The rules of the file, or an error text when it cannot be read.
std::string ReadRules(std::string_view upload, std::vector<Rule>& rules, ListImportResult& result)
{
    constexpr const char* kDamaged = "The file is damaged; nothing was imported.";
    const std::string_view root = ListXml::ElementIn(upload, kRoot);
    if (root.empty()) {
        return "The file is not a custom filter file; nothing was imported.";
    }
    std::string error;
    const bool read = ListXml::ReadItems(root, kItem, [&](const XMLParser& item) {
        Rule rule;
        std::string headerType;
        std::string searchType;
        if (!ListXml::ReadElement(item, kDescription, rule.description) ||
            !ListXml::ReadElement(item, kValue, rule.value) || !ListXml::ReadElement(item, kHeaderType, headerType) ||
            !ListXml::ReadElement(item, kSearchType, searchType)) {
            error = kDamaged;
            return false;
        }
        if (rule.description.empty() || rule.value.empty() || headerType.empty() || searchType.empty()) {
            result.refused.Add({rule.description, "empty field"});
            return true;
        }
        const std::optional<int> header = WholeNumber::ReadInt(headerType);
        const std::optional<int> search = WholeNumber::ReadInt(searchType);
        if (!header || !search) {
            error = "The filter \"" + rule.description + "\" has a type that is not a number; nothing was imported.";
            return false;
        }
        // As the form offers them: another type names no field or search.
        if (!FilterListTransfer::OffersHeaderType(*header) || !FilterListTransfer::OffersSearchType(*search)) {
            result.refused.Add({rule.description, "a type the form does not offer"});
            return true;
        }
        rule.headerType = *header;
        rule.searchType = *search;
        rules.push_back(std::move(rule));
        return true;
    });
    if (!read && error.empty()) {
        error = kDamaged;
    }
    return error;
}

template <class Table>
ListImportResult Import(const std::string& upload, const ImportProgress::Import& import,
                        const BoundedTransactions::StopAsked& stopAsked, BoundedTransactions::Limits limits)
{
    ListImportResult result;
    std::vector<Rule> rules;
    std::string error = ReadRules(upload, rules, result);
    if (!error.empty()) {
        return ListImportResult::Refused(std::move(error));
    }
    // The descriptions and values stored before (each is unique), read
    // once, then the file's own.
    std::unordered_set<std::string> storedDescriptions;
    std::unordered_set<std::string> storedValues;
    Table().ForEachStored([&](std::string_view description, std::string_view value) {
        storedDescriptions.emplace(description);
        storedValues.emplace(value);
    });
    std::unordered_set<std::string> taken;
    std::vector<Rule> accepted;
    for (Rule& rule : rules) {
        PageWork::CheckCut();
        if (taken.contains(rule.description) || taken.contains(rule.value) ||
            storedDescriptions.contains(rule.description) || storedValues.contains(rule.value)) {
            result.listed.Add(rule.description);
            continue;
        }
        // As the form refuses it: such a rule would never match.
        const std::string patternError = Table::CheckValue(rule.searchType, rule.value);
        if (!patternError.empty()) {
            result.refused.Add({rule.description, "regular expression does not compile, " + patternError});
            continue;
        }
        taken.insert(rule.description);
        taken.insert(rule.value);
        accepted.push_back(std::move(rule));
    }
    // A program killed meanwhile leaves the record, for its next start.
    ImportProgress progress(import, accepted.size());
    BoundedTransactions batches(
        [](const std::function<void()>& work) {
            Table table;
            table.RunInTransaction(work);
            table.Changed();
        },
        stopAsked, limits);
    std::vector<char> stored(accepted.size(), 0);
    batches.RecordDone([&progress](size_t done) { progress.Record(done); });
    const BoundedTransactions::Outcome outcome = batches.Run(accepted.size(), [&](size_t index) {
        const Rule& rule = accepted[index];
        stored[index] = Table().New(rule.headerType, rule.searchType, rule.description, rule.value) ? 1 : 0;
    });
    // The batches only marked the rules stale; the import is published now.
    Table().Publish();
    for (size_t index = 0; index < accepted.size(); ++index) {
        const Rule& rule = accepted[index];
        if (index >= outcome.committed && outcome.stopped) {
            result.leftByStop.Add(rule.description);
        } else if (index < outcome.committed && stored[index] != 0) {
            result.added.Add(rule.description);
        } else {
            result.refused.Add({rule.description, "refused by the database"});
        }
    }
    if (outcome.stopped) {
        result.leftByStop.logged =
            StringFormat("Custom filter import stopped by the service's stop after its last committed batch: %zu of "
                         "%zu rules done in %zu transactions, %zu left out",
                         outcome.committed, accepted.size(), outcome.transactions, accepted.size() - outcome.committed)
                .ToString();
        fwk::Logger::Log(fwk::kLogWarning, "%s", result.leftByStop.logged.c_str());
    }
    if (!outcome.error.empty()) {
        fwk::Logger::Log(fwk::kLogError, "Custom filter import - failed after %zu of %zu rules - %s", outcome.committed,
                         accepted.size(), outcome.error.c_str());
    }
    return result;
}

}  // namespace

FilterListTransfer::FilterListTransfer(List list, BoundedTransactions::StopAsked stopAsked,
                                       BoundedTransactions::Limits limits)
    : m_list(list), m_stopAsked(stopAsked ? std::move(stopAsked) : &WebChannel::IsStopped), m_limits(limits)
{
}

bool FilterListTransfer::OffersHeaderType(int type)
{
    return type >= static_cast<int>(FilterField::kAllFields) && type <= static_cast<int>(FilterField::kBody);
}

bool FilterListTransfer::OffersSearchType(int type)
{
    return type == static_cast<int>(FilterSearch::kText) || type == static_cast<int>(FilterSearch::kRegularExpression);
}

const char* FilterListTransfer::FileName() const
{
    return m_list == List::kWhite ? "CustomWhiteListing.xml" : "CustomBlackListing.xml";
}

std::string FilterListTransfer::ExportXml() const
{
    return m_list == List::kWhite ? Export<FilterWhiteListingTable>() : Export<FilterBlackListingTable>();
}

ListImportResult FilterListTransfer::ImportXml(std::string upload) const
{
    UploadedFile uploaded = UploadedFile::Of(std::move(upload));
    // Rules meet the mail in UTF-8: a rule stored in another encoding's
    // bytes would only meet mail sent raw in that encoding.
    std::string converted;
    std::string refusal;
    const std::string* file = ListXml::InUtf8(uploaded.content, converted, refusal);
    if (file == nullptr) {
        return ListImportResult::Refused(std::move(refusal));
    }
    const ImportProgress::Import import{
        uploaded.name, m_list == List::kWhite ? "the custom white filters" : "the custom black filters", "rules"};
    return m_list == List::kWhite ? Import<FilterWhiteListingTable>(*file, import, m_stopAsked, m_limits)
                                  : Import<FilterBlackListingTable>(*file, import, m_stopAsked, m_limits);
}
