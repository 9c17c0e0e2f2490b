#pragma once
// The base of the administration pages: the page's path, its heading, its
// feedback message and type, a row counter for result lists, and the common
// layout (title, menu, status line, legal notice, logout link, page title
// and version) into which a page puts its own form (DoDocument).
//
// A page's heading is its own: the same after a form post or a link within
// the page as when the menu opened it. Only a page that has none is headed
// by the request's menu_title and menu_selected.
//
// A clone serves one request on one connection thread.

#include "web/WebServlet.h"

#include <string>
#include <vector>

class ZarnWebServlet : public WebServlet {
public:
    // path: without the leading "/", e.g. "Main.srv"; heading: the page's
    // own, e.g. "Lists->White list".
    explicit ZarnWebServlet(std::string path, std::string heading = {})
        : m_path(std::move(path)), m_heading(std::move(heading))
    {
    }

    const std::string& GetPath() const { return m_path; }

    // Builds the page's complete text into page.
    virtual void DoDocument(std::string& page, WebRequest& request, WebResponse& response) = 0;
    // Fills the shared layout; an empty page starts from MainLayout2.tmpl.
    // The page title is title, else the page's heading.
    virtual void BuildLayout(std::string& page, WebRequest& request, WebResponse& response, const std::string& title);
    // Letters, digits and ._+-@ only; "*" or "?" pass while use_wildcards is 1.
    virtual bool IsValidEmail(const std::string& text);

    // A field of a form that writes: a text field (offered empty) is always
    // posted; a choice (select, radio buttons) posts one of the values it
    // offers. Radio buttons are always posted where the page shows one
    // ticked; only a group the page may show unticked may be absent.
    struct FormField {
        const char* name;
        std::vector<const char*> offered = {};
        bool mayBeAbsent = false;
    };

    static constexpr const char* kEmptyList = "The list is empty.";
    static constexpr const char* kMissingField = "The field %s is missing from the form; nothing was changed.";
    // What a page says of a write its form drew from a row another writer
    // changed meanwhile, naming the field or value shown; and of a delete.
    static constexpr const char* kChangedMeanwhile =
        "%s was changed by another writer after this page was shown; nothing was stored. The page now shows what "
        "is stored.";
    static constexpr const char* kDeletedMeanwhile =
        "%s was changed by another writer after this page was shown; nothing was deleted. The page now shows what "
        "is stored.";
    static constexpr const char* kNotOffered =
        "The field %s holds a value the form does not offer; nothing was changed.";

    // The first characters (not bytes) of UTF-8 text, at most characters of
    // them: a list that shortens a name never splits one.
    [[nodiscard]] static std::string FirstCharacters(const std::string& text, size_t characters);

    // A table's rows, or for none one row across its columns that says so.
    [[nodiscard]] static std::string RowsOrEmpty(const std::string& rows, int columns,
                                                 const std::string& text = kEmptyList);

protected:
    // A browser posts every text field of a form, so a post that lacks one
    // comes from elsewhere (a script, an old form) and must not stand for
    // "empty" or "default": true, with the feedback naming the first one
    // missing, when the request lacks any of the fields.
    [[nodiscard]] bool LacksFormField(const WebRequest& request, const std::vector<const char*>& fields);
    [[nodiscard]] bool LacksFormFields(const WebRequest& request, const std::vector<std::string>& fields);

    // True, with the feedback naming the field, when the post lacks a field
    // that is always posted or carries a value the form does not offer: such
    // a post comes from elsewhere and must change nothing.
    [[nodiscard]] bool RefusesForm(const WebRequest& request, const std::vector<FormField>& fields);

    // The page's own template loaded into a placeholder of the page.
    void LoadInto(std::string& page, WebResponse& response, const std::string& templateName, const std::string& tag);

    std::string m_path;
    std::string m_heading;
    int m_rowCounter = 0;
    std::string m_feedbackMessage;
    std::string m_feedbackMessageType;
};
