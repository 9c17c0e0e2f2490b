#pragma once
// The pages of the client address lists (trusted, white and black IPs): the
// list with a delete link per entry (a long list a page of it at a time,
// ListPageView) and a form that adds an address with a description.
// Administrator only. A delete question carries the address and the
// description it named: the confirmed delete removes the row only while it
// still holds both, and otherwise says so.

#include "database/ListRows.h"
#include "web/AdminPage.h"

#include <memory>
#include <optional>
#include <string>

class IPListTable;

class IPListPage : public AdminPage {
public:
    static constexpr const char* kInvalidIP = "Invalid IP must be xxx.xxx.xxx.xxx";
    static constexpr const char* kNotStored = "Failed. The entry was not stored: is its address or description listed already?";

    // The whole text is an entry the lists can match (IPListTable::IsEntry):
    // a dotted quad, or one with "/" and a prefix length.
    static bool IsValidIPAddress(const std::string& text);

protected:
    // listTag: the tag that receives the rendered rows; shape: the list's
    // table, keyed by description.
    IPListPage(std::string path, const Settings& settings, std::string listTag, const ListRows::Shape& shape);

    virtual std::unique_ptr<IPListTable> MakeTable(const std::string& rowTemplate) = 0;

    std::vector<const char*> GetActionNames() const override { return {"Delete"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

    void DisplayResults(std::string& page, WebResponse& response);
    void DeleteItem(const WebRequest& request, const std::string& key);

private:
    // The view the request asks for; false, with the page's error, for one
    // that names no place of the list.
    [[nodiscard]] bool ReadView(const WebRequest& request);

    std::string m_listTag;
    const ListRows::Shape& m_shape;
    // The part of the list shown, and the entry a post just stored.
    ListRows::Range m_view;
    std::optional<std::string> m_focus;
};
