#pragma once
// The page of the local mail domains, the domains the gateway accepts mail
// for: the list with edit and delete links (a long list a part of it at a
// time, with a search: ListPageView), a form that adds a domain or
// renames one (stored lower-cased, as the relay check compares), the export
// of the list as a file and the import of such a file or of a plain list,
// and the JSON remote actions "add", "remove" and "query" for programs.
// An edit form and a delete question carry the domain they showed: a save
// or a confirmed delete acts on the row only while it still holds it, and
// otherwise stores nothing and names it, the form then showing what is
// stored.
// Administrator only. A change is seen by the relay check of the next
// session command at once.
//
// A clone serves one request on one connection thread.

#include "admin/lists/ListImportResult.h"
#include "database/ListRows.h"
#include "web/AdminPage.h"

#include <optional>
#include <string>
#include <string_view>

class Domains : public AdminPage {
public:
    static constexpr const char* kInvalid = "Invalid email must contain the following charactors a-z0-9.@+-_";
    static constexpr const char* kSuccessAnswer = "{\"remoteActionResponse\":\"success\"}";
    static constexpr const char* kFailedAnswer = "{\"remoteActionResponse\":\"failed\"}";
    static constexpr const char* kListedAnswer =
        "{\"remoteActionResponse\":\"failed\", \"message\":\"The domain is listed already\"}";

    Domains();

    Pointer<WebServlet> Clone() override;

    void DisplayResults(WebResponse& response, std::string& page);
    void SendExport(WebResponse& response);
    [[nodiscard]] std::string ExportXml();
    [[nodiscard]] ListImportResult ImportXml(std::string upload);

protected:
    bool HasRemoteActions() const override { return true; }
    void RemoteActions(WebRequest& request, WebResponse& response, const std::string& action) override;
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
    // The form a typed domain is stored in; none for one the form refuses
    // (a character outside the list, an empty label).
    [[nodiscard]] std::optional<std::string> LocalDomain(const std::string& typed);
    // Adds the domain (id 0) or renames domain id while it holds the domain
    // shown; the feedback tells whether the list took it.
    void Store(const std::string& domain, int id, const std::string& shown);
    // The confirmed delete of domain id while it holds the domain its
    // question named.
    void DeleteShown(const WebRequest& request, const std::string& id);
    // The edit form of domain id as stored now, or the add form once the
    // domain is gone.
    void ShowStored(int id);
    // The JSON answer of an action; empty for an unknown action.
    std::string Act(const std::string& action, const std::string& domain);

    std::string m_editIndex = "0";
    std::string m_editValue;
    // The part of the list shown, and the id of a domain just added, whose
    // part a long list shows instead.
    ListRows::Range m_view;
    std::optional<std::string> m_focus;
};
