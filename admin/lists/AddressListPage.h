#pragma once
// The pages of the sender address lists (white list, black list, bypass
// list): the list under its initial letters with edit and delete links (a
// long list a part of it at a time, with its initials and a search:
// ListPageView), a
// form that adds a value or changes one, the export of the whole list as a
// file and the import of such a file or of a plain list of lines. Typed
// values pass the list's check (ListValueCheck: letters, digits and ._+-@,
// or a wildcard pattern; the white list refuses addresses of the local
// domains) and are stored lower-cased.
// An edit form and a delete question carry the value they showed: a save
// or a confirmed delete acts on the row only while it still holds that
// value, and otherwise stores nothing and names it, the form then showing
// what is stored.
// Administrator only. Each change moves the list's change count, so the
// next mail is judged by the changed list.
//
// A clone serves one request on one connection thread.

#include "admin/lists/AddressListTransfer.h"
#include "database/ListRows.h"
#include "web/AdminPage.h"

#include <optional>
#include <string>
#include <string_view>

class AddressListPage : public AdminPage {
public:
    static constexpr const char* kEmptyField = "Failed. Empty field";
    static constexpr const char* kImported = "Successfully imported file";
    static constexpr const char* kAlreadyListed = "Failed. The value is listed already";
    static constexpr const char* kNotStored = "Failed. The list did not take the value";
    static constexpr const char* kOwnDomain =
        "Invalid email, You cannot add email addresses from your own domain. <br/>This is to prevent email spoofing "
        "and internal emails are recognized anyway.";

    // What sets one list page apart.
    struct ListTexts {
        AddressListTransfer::List list;
        const char* rowsTag;
        const char* addTitle;
        const char* changeTitle;
        // Shown for a value that fails the check.
        const char* invalid;
        bool successOnDelete;
    };

    // The field of the delete question that carries the value it named.
    static constexpr const char* kDeleteShown = "ShownDelete";
    static constexpr const char* kValueField = "NewAddress";

    void DisplayResults(WebResponse& response, std::string& page);
    void SendExport(WebResponse& response);
    [[nodiscard]] std::string ExportXml();
    [[nodiscard]] ListImportResult ImportXml(std::string upload);

protected:
    AddressListPage(std::string path, const Settings& settings, const ListTexts& texts);

    std::vector<const char*> GetActionNames() const override { return {"Delete"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete"}; }
    // A delete and export in one request exports the list without the entry.
    std::vector<const char*> GetCarriedNames() const override { return {"ExportAll"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    [[nodiscard]] AddressListTransfer Transfer();
    // The view the request asks for; false, with the page's error, for one
    // that names no place of the list.
    [[nodiscard]] bool ReadView(const WebRequest& request);
    // Adds the value (id 0) or gives entry id the value while it holds the
    // value shown; the feedback tells whether the list took it.
    void Store(const std::string& value, int id, const std::string& shown);
    // The confirmed delete of entry id while it holds the value its
    // question named.
    void DeleteShown(const WebRequest& request, const std::string& id);
    // The value entry id holds now; none for an id of no entry.
    [[nodiscard]] std::optional<std::string> StoredValue(int id);
    // The edit form of entry id as stored now, or the add form once the
    // entry is gone.
    void ShowStored(int id);

    const ListTexts& m_texts;
    std::string m_editIndex = "0";
    std::string m_editValue;
    // The part of the list shown, and the value an addition just stored,
    // whose part a long list shows instead.
    ListRows::Range m_view;
    std::optional<std::string> m_focus;
};
