/*
 * Shared work of the administration pages: filling the common layout, checking posted forms and
 * shaping text for result lists. BuildLayout puts templates and values into the page's tags one
 * after another. The form checks return true when a post must be turned down, having logged it and
 * set the feedback members, so a page calls them before it writes anything.
 */
#include "web/ZarnWebServlet.h"

#include "database/ListValueCheck.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/SystemStatus.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>

void ZarnWebServlet::LoadInto(std::string& page, WebResponse& response, const std::string& templateName,
                              const std::string& tag)
{
    std::string content;
    response.LoadTemplate(templateName, content);
    page = SetTag(page, tag, content);
}

void ZarnWebServlet::BuildLayout(std::string& page, WebRequest& request, WebResponse& response,
                                 const std::string& title)
{
    if (page.empty()) {
        response.LoadTemplate("MainLayout2.tmpl", page);
    }
    // The templates go in before the values below, so a tag that arrives inside one of them can
    // still be filled.
    LoadInto(page, response, "Title2.tmpl", "Title");
    LoadInto(page, response, "MainMenu2.tmpl", "MainMenu");
    LoadInto(page, response, "Status.tmpl", "Status");
    LoadInto(page, response, "Legal.tmpl", "Legal");
    std::string status;
    GetSystemStatus(status);
    page = SetTag(page, "SystemStatus", WebResponse::EscapeHtml(status));
    // The logout link carries the session's token: a link elsewhere cannot log out.
    page = SetTag(page, "LogoutOption", m_path + "?Logout=yes&amp;token=[$Token]");
    // The title passed in wins over the heading, and the request's menu parameters come last; with
    // neither of them sent the result is "title->selected". Since it can come from the request, it
    // is escaped below.
    std::string pageTitle = !title.empty() ? title : m_heading;
    if (pageTitle.empty()) {
        pageTitle =
            request.GetParameter("menu_title", "title") + "->" + request.GetParameter("menu_selected", "selected");
    }
    page = SetTag(page, "PageTitle", WebResponse::EscapeHtml(pageTitle));
    page = SetTag(page, "Version", Config::GetVersionText());
}

// Stops at the first missing field, so the feedback names one field even if several are absent. A
// field posted empty counts as present.
bool ZarnWebServlet::LacksFormField(const WebRequest& request, const std::vector<const char*>& fields)
{
    for (const char* field : fields) {
        if (request.HasParameter(field)) {
            continue;
        }
        fwk::Logger::Log(fwk::kLogWarning, "%s - a post without the form's field %s changed nothing", m_path.c_str(),
                         field);
        m_feedbackMessage = StringFormat(kMissingField, field).ToString();
        m_feedbackMessageType = "Error";
        return true;
    }
    return false;
}

bool ZarnWebServlet::LacksFormFields(const WebRequest& request, const std::vector<std::string>& fields)
{
    // The pointers borrow from the strings in fields, which outlive the call.
    std::vector<const char*> names;
    for (const std::string& field : fields) {
        names.push_back(field.c_str());
    }
    return LacksFormField(request, names);
}

bool ZarnWebServlet::RefusesForm(const WebRequest& request, const std::vector<FormField>& fields)
{
    for (const FormField& field : fields) {
        if (!request.HasParameter(field.name)) {
            if (field.mayBeAbsent) {
                continue;
            }
            // The field is known to be missing, so this returns true and sets the log line and
            // feedback on the way.
            return LacksFormField(request, {field.name});
        }
        // A text field offers no choices, so its value is not checked here.
        if (field.offered.empty()) {
            continue;
        }
        const std::string value = request.GetParameter(field.name, "");
        const bool offered = std::any_of(field.offered.begin(), field.offered.end(),
                                         [&value](const char* choice) { return value == choice; });
        if (offered) {
            continue;
        }
        fwk::Logger::Log(fwk::kLogWarning, "%s - a post with a value the form does not offer in %s changed nothing",
                         m_path.c_str(), field.name);
        m_feedbackMessage = StringFormat(kNotOffered, field.name).ToString();
        m_feedbackMessageType = "Error";
        return true;
    }
    return false;
}

std::string ZarnWebServlet::FirstCharacters(const std::string& text, size_t characters)
{
    size_t end = 0;
    for (size_t count = 0; end < text.size() && count < characters; ++count) {
        ++end;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are taken along with its first
        // byte. For the bytes 61 C3 A9 62 and a limit of 2, end goes to 1, then past C3 and A9 to
        // 3, and three bytes are returned.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return text.substr(0, end);
}

std::string ZarnWebServlet::RowsOrEmpty(const std::string& rows, int columns, const std::string& text)
{
    if (!rows.empty()) {
        return rows;
    }
    // The text goes into the cell as HTML, just as given.
    return "<tr class=\"empty\"><td colspan=\"" + std::to_string(columns) + "\">" + text + "</td></tr>\n";
}

bool ZarnWebServlet::IsValidEmail(const std::string& text)
{
    return ListValueCheck::IsValidEmail(text);
}

