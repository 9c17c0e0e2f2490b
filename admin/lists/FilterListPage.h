#pragma once
// The pages of the custom white and black filters: every rule with its part
// of the mail and search type (a long list a part of it at a time, with a
// search: ListPageView), a form that adds a rule or changes one, the
// export of all rules as a file and the import of such a file. A rule's
// value is a text or a set of regular expressions, one a line; a regular
// expression that does not compile is refused with the compiler's reason.
// An edit form and a delete question carry the rule they showed: a save or
// a confirmed delete acts on the row only while it still holds that rule,
// and otherwise stores nothing and names the rule's description, the form
// then showing what is stored.
// Administrator only. A change moves the rules' change count, so the next
// mail is judged by the changed rules.
//
// A clone serves one request on one connection thread.

#include "admin/lists/FilterListTransfer.h"
#include "database/ListRows.h"
#include "database/ShownFilterRule.h"
#include "web/AdminPage.h"

#include <optional>
#include <string>
#include <string_view>

class FilterListPage : public AdminPage {
public:
    static constexpr const char* kDeleted = "Successfully deleted filter";
    static constexpr const char* kAdded = "Successfully added new filter";
    static constexpr const char* kUpdated = "Successfully updated filter";
    static constexpr const char* kImported = "Successfully imported xml filter file";
    static constexpr const char* kEmptyField = "Failed. Empty field";
    static constexpr const char* kInvalidType = "Invalid filter type";
    static constexpr const char* kInvalidPattern = "Invalid regular expression, ";
    static constexpr const char* kTaken = "Failed. Another filter has this description or value";
    static constexpr const char* kNotStored = "Failed. The filter was not stored";
    // Longer values show their first kShownBytes - 2 characters and "...",
    // the whole value in the cell's title.
    static constexpr size_t kShownBytes = 60;

    void DisplayResults(WebResponse& response, std::string& page);
    void SendExport(WebResponse& response);
    [[nodiscard]] ListImportResult ImportXml(std::string upload);

protected:
    FilterListPage(std::string path, const Settings& settings, FilterListTransfer::List list, const char* rowsTag);

    std::vector<const char*> GetActionNames() const override { return {"Delete"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete"}; }
    // A delete and export in one request exports the list without the entry.
    std::vector<const char*> GetCarriedNames() const override { return {"ExportAll"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // The view the request asks for; false, with the page's error, for one
    // that names no place of the list.
    [[nodiscard]] bool ReadView(const WebRequest& request);
    // Adds the posted rule (m_index 0) or changes rule m_index; false, with
    // the reason in the feedback, when the typed rule needs mending.
    bool Store();
    // The confirmed delete of rule id while it holds the rule its question
    // named.
    void DeleteShown(const WebRequest& request, const std::string& id);
    // The rule the post's hidden fields say its form showed; none, with the
    // feedback naming the field, for a post that lacks one.
    [[nodiscard]] std::optional<ShownFilterRule> PostedShown(const WebRequest& request);

    FilterListTransfer::List m_list;
    const char* m_rowsTag;
    std::string m_description;
    std::string m_value;
    std::string m_emailHeaderType = "1";
    std::string m_searchType = "1";
    std::string m_index = "0";
    // What the edit form showed, kept while its post is shown again.
    std::optional<ShownFilterRule> m_shown;
    // The part of the list shown, and the id of the rule an addition just
    // stored, whose part a long list shows instead.
    ListRows::Range m_view;
    std::optional<std::string> m_focus;
};
