#include "admin/lists/AddressListTransfer.h"

#include "admin/lists/ListXml.h"
#include "admin/lists/UploadedFile.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DomainTable.h"
#include "database/ImportProgress.h"
#include "database/WhiteListingTable.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/XMLParser.h"
#include "web/PageWork.h"
#include "web/WebChannel.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <utility>

// The values of a file held one after another in one text: a long file's
// values cost their bytes, not an object each.
class AddressListTransfer::Values {
public:
    void Add(std::string_view value)
    {
        m_bytes += value;
        m_ends.push_back(m_bytes.size());
    }
    [[nodiscard]] size_t Size() const { return m_ends.size(); }
    [[nodiscard]] std::string_view operator[](size_t index) const
    {
        const size_t start = index == 0 ? 0 : m_ends[index - 1];
        return std::string_view(m_bytes).substr(start, m_ends[index] - start);
    }

private:
    std::string m_bytes;
    std::vector<size_t> m_ends;
};

struct AddressListTransfer::Names {
    const char* fileName;
    const char* root;
    const char* item;
    // The list, as the log names it.
    const char* list;
};

namespace {

constexpr const char* kValue = "zarn::Value";
constexpr const char* kId = "zarn::ID";
constexpr const char* kEmptyValue = "empty value";
constexpr const char* kNotStored = "refused by the database";

std::unique_ptr<ValueListTable> MakeValueTable(AddressListTransfer::List list)
{
    switch (list) {
    case AddressListTransfer::List::kWhiteListing:
        return std::make_unique<WhiteListingTable>();
    case AddressListTransfer::List::kBlackListing:
        return std::make_unique<BlackListingTable>();
    case AddressListTransfer::List::kBypass:
        return std::make_unique<BypassTable>();
    default:
        return std::make_unique<DomainTable>();
    }
}

}  // namespace

AddressListTransfer::AddressListTransfer(List list, BoundedTransactions::StopAsked stopAsked,
                                         BoundedTransactions::Limits limits)
    : m_list(list), m_stopAsked(stopAsked ? std::move(stopAsked) : &WebChannel::IsStopped), m_limits(limits)
{
}

const AddressListTransfer::Names& AddressListTransfer::GetNames() const
{
    static const Names kWhite{"WhiteListing.xml", "zarn::WhiteListing", "zarn::Filter", "the white list"};
    static const Names kBlack{"BlackListing.xml", "zarn::BlackListing", "zarn::Filter", "the black list"};
    static const Names kBypass{"Bypass.xml", "zarn::Bypass", "zarn::Filter", "the bypass list"};
    static const Names kDomains{"Domains.xml", "zarn::Domains", "zarn::Domain", "the local domains"};
    switch (m_list) {
    case List::kWhiteListing:
        return kWhite;
    case List::kBlackListing:
        return kBlack;
    case List::kBypass:
        return kBypass;
    default:
        return kDomains;
    }
}

const char* AddressListTransfer::FileName() const
{
    return GetNames().fileName;
}

std::string AddressListTransfer::ExportXml() const
{
    const Names& names = GetNames();
    const std::string item = names.item;
    std::string file;
    ListXml::AppendLine(file, 0, "<" + std::string(names.root) + ">");
    auto appendItem = [&](int id, const std::string& value) {
        PageWork::CheckCut();
        ListXml::AppendLine(file, 1, "<" + item + ">");
        ListXml::AppendElement(file, kId, std::to_string(id));
        ListXml::AppendElement(file, kValue, value);
        ListXml::AppendLine(file, 1, "</" + item + ">");
    };
    if (m_list == List::kDomains) {
        for (const auto& [id, domain] : DomainTable().Ids()) {
            appendItem(id, domain);
        }
    } else {
        for (const auto& [value, id] : MakeValueTable(m_list)->List()) {
            appendItem(id, value);
        }
    }
    ListXml::AppendLine(file, 0, "</" + std::string(names.root) + ">");
    return file;
}

bool AddressListTransfer::IsListed(const std::string& value) const
{
    return MakeValueTable(m_list)->Find(value) != 0;
}

bool AddressListTransfer::Add(const std::string& value) const
{
    return MakeValueTable(m_list)->New(value);
}

bool AddressListTransfer::ReadXml(std::string_view root, Values& values, ListImportResult& result) const
{
    return ListXml::ReadItems(root, GetNames().item, [&](const XMLParser& item) {
        std::string value;
        if (!ListXml::ReadElement(item, kValue, value)) {
            return false;
        }
        if (value.empty()) {
            result.refused.Add({value, kEmptyValue});
        } else {
            values.Add(value);
        }
        return true;
    });
}

ListImportResult AddressListTransfer::ImportXml(std::string received) const
{
    UploadedFile uploaded = UploadedFile::Of(std::move(received));
    // Read as the filter files are: in UTF-8, the form every list holds.
    std::string converted;
    std::string refusal;
    const std::string* file = ListXml::InUtf8(uploaded.content, converted, refusal);
    if (file == nullptr) {
        return ListImportResult::Refused(std::move(refusal));
    }
    if (file != &uploaded.content) {
        uploaded.content = std::move(converted);  // the lines are read from the file as UTF-8
    }
    const std::string& upload = uploaded.content;
    ListImportResult result;
    Values values;
    const std::string_view root = ListXml::ElementIn(upload, GetNames().root);
    if (!root.empty()) {
        if (!ReadXml(root, values, result)) {
            return ListImportResult::Refused("The file is damaged; nothing was imported.");
        }
    } else if (upload.find(ListXml::kNamespace) != std::string::npos) {
        return ListImportResult::Refused(std::string("The file is not a ") + FileName() +
                                         " file; nothing was imported.");
    } else {
        // A plain file holds a value per line.
        uploaded.ForEachLine([&values](std::string_view line) { values.Add(line); });
    }
    // The values are packed; the file's memory goes back before they are stored.
    std::string().swap(uploaded.content);

    Values checked = Checked(values, result);
    values = Values();
    // A value the file holds twice counts as listed from its second on:
    // equal values meet in an order sorted by value, in file order.
    std::vector<uint32_t> order(checked.Size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(),
                     [&checked](uint32_t left, uint32_t right) { return checked[left] < checked[right]; });
    std::vector<char> again(checked.Size(), 0);
    for (size_t at = 1; at < order.size(); ++at) {
        again[order[at]] = checked[order[at]] == checked[order[at - 1]] ? 1 : 0;
    }
    order = {};
    // Those listed before are looked up one by one in the list's copy, so
    // the check costs the same at any length.
    std::vector<uint32_t> accepted;
    for (uint32_t index = 0; index < checked.Size(); ++index) {
        PageWork::CheckCut();
        const std::string value(checked[index]);
        if (again[index] != 0 || IsListed(value)) {
            result.listed.Add(value);
            continue;
        }
        accepted.push_back(index);
    }
    {
        // The batches only mark the copy stale: no one builds it until the
        // whole import is published, once the values' memory is back, so
        // a long import holds one new copy beside the one it replaces,
        // not one for every second it takes.
        const ValueListCache::BuildHold hold = MakeValueTable(m_list)->HoldBuilds();
        Store(checked, accepted, uploaded.name, result);
    }
    checked = Values();
    again = {};
    accepted = {};
    Publish();
    return result;
}

AddressListTransfer::Values AddressListTransfer::Checked(const Values& values, ListImportResult& result) const
{
    Values checked;
    for (size_t index = 0; index < values.Size(); ++index) {
        PageWork::CheckCut();
        // Checked as a typed value is, and stored in the one form the mail
        // side looks up, as the page stores it.
        const std::string value(values[index]);
        const ListValueCheck::Verdict verdict = ListValueCheck::Check(m_list, value);
        std::string stored = ListValueCheck::StoredForm(m_list, value);
        if (verdict != ListValueCheck::Verdict::kTaken) {
            result.refused.Add({std::move(stored), ListValueCheck::Reason(verdict)});
            continue;
        }
        checked.Add(stored);
    }
    return checked;
}

void AddressListTransfer::InTransaction(const std::function<void()>& work) const
{
    const std::unique_ptr<ValueListTable> table = MakeValueTable(m_list);
    table->RunInTransaction(work);
    table->Changed();
}

void AddressListTransfer::Publish() const
{
    MakeValueTable(m_list)->Publish();
}

void AddressListTransfer::Store(const Values& values, const std::vector<uint32_t>& accepted, const std::string& fileName,
                                ListImportResult& result) const
{
    const auto valueAt = [&](size_t index) { return std::string(values[accepted[index]]); };
    std::vector<char> stored(accepted.size(), 0);
    // A program killed meanwhile leaves the record, for its next start.
    ImportProgress progress({fileName, GetNames().list, "values"}, accepted.size());
    BoundedTransactions batches([this](const std::function<void()>& work) { InTransaction(work); }, m_stopAsked,
                                m_limits);
    batches.RecordDone([&progress](size_t done) { progress.Record(done); });
    const BoundedTransactions::Outcome outcome =
        batches.Run(accepted.size(), [&](size_t index) { stored[index] = Add(valueAt(index)) ? 1 : 0; });
    for (size_t index = 0; index < accepted.size(); ++index) {
        if (index >= outcome.committed && outcome.stopped) {
            result.leftByStop.Add(valueAt(index));
        } else if (index < outcome.committed && stored[index] != 0) {
            result.added.Add(valueAt(index));
        } else {
            result.refused.Add({valueAt(index), kNotStored});
        }
    }
    if (outcome.stopped) {
        result.leftByStop.logged =
            StringFormat("%s import stopped by the service's stop after its last committed batch: %zu of %zu values "
                         "done in %zu transactions, %zu left out",
                         FileName(), outcome.committed, accepted.size(), outcome.transactions,
                         accepted.size() - outcome.committed)
                .ToString();
        fwk::Logger::Log(fwk::kLogWarning, "%s", result.leftByStop.logged.c_str());
    }
    if (!outcome.error.empty()) {
        fwk::Logger::Log(fwk::kLogError, "%s import - failed after %zu of %zu values - %s", FileName(),
                         outcome.committed, accepted.size(), outcome.error.c_str());
    }
}
