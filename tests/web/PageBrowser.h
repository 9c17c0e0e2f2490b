#pragma once
// A browser-like client of the administration pages on 127.0.0.0/8: it
// keeps the session cookie an answer sets, and the token the last page's
// forms and links carried, and sends that token with every post and every
// GET with a query, as the page's own forms and links do. A test that plays
// another site's page turns the token off or forges one.

#include "tests/support/BoundedWait.h"
#include "tests/web/HttpTestClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

constexpr const char* kLoginFormMark = "name=\"userid\"";

// The question a page asks before an action that removes data: where its
// form posts, its hidden fields as a form body (the token among them), and
// the question's text as the page shows it.
struct QuestionForm {
    std::string path;
    std::string form;
    std::string text;
};

// A form's fields in the order of the page, as name and value.
using FormFields = std::vector<std::pair<std::string, std::string>>;

class PageBrowser {
public:
    // source: the local address the requests come from.
    explicit PageBrowser(uint16_t port, std::string source = "127.0.0.1") : m_port(port), m_source(std::move(source)) {}

    HttpAnswer Get(const std::string& path);
    HttpAnswer Post(const std::string& path, const std::string& form);
    HttpAnswer Head(const std::string& path);
    // A file sent as a browser's upload form sends it: multipart form data,
    // the token in the form's address.
    HttpAnswer Upload(const std::string& path, const std::string& file);
    // Opens an action link that asks first, then answers its question with
    // the question's own form: the answer to that post. A link that asks
    // nothing gives its own answer.
    HttpAnswer GetConfirmed(const std::string& path);
    // Opens the page and posts its own form as a browser does, with the
    // given fields typed in, ticked or chosen.
    HttpAnswer Submit(const std::string& path, const FormFields& typed);
    // The same for a page opened by a link with a query (an Edit link),
    // whose form posts to action.
    HttpAnswer Submit(const std::string& page, const std::string& action, const FormFields& typed);
    // Posts the form body with the hidden fields of what the page's own form
    // showed ("Shown" and the field's name), as that form carries them.
    HttpAnswer PostShown(const std::string& path, const std::string& form);
    // The hidden fields of what the page's form (whose action is the path)
    // showed, each as "&name=value"; empty when it has none.
    static std::string ShownMarks(const std::string& body, const std::string& path);
    // A page's form whose action is the path, with the fields typed in.
    static FormFields Typed(FormFields fields, const FormFields& typed);
    // Opens the page (its login form), then logs in through that form;
    // true when the answer is not the login page again.
    bool LogIn(const std::string& user, const std::string& password, const std::string& path = "/Quarantined.srv");

    void SetAnswerTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    // False: requests carry no token, as those of another site's page.
    void SendToken(bool on) { m_sendToken = on; }
    void SetToken(std::string token) { m_token = std::move(token); }
    const std::string& Token() const { return m_token; }
    const std::string& Session() const { return m_session; }
    void SetSession(std::string session) { m_session = std::move(session); }

    // The token a page's forms or links carry; "" for none.
    static std::string TokenOf(const std::string& body);
    // The question the page asks; nothing when it asks none.
    static std::optional<QuestionForm> QuestionOf(const std::string& body);
    // What a browser posts from the page's form whose action is the path:
    // each input with its value (text, number, password, hidden), each
    // text area with its text, each
    // ticked check box ("on") and radio button, each select's selected
    // option; disabled fields are left out. Empty when there is no such form.
    static FormFields FormOf(const std::string& body, const std::string& path);

private:
    HttpAnswer Exchange(const std::string& head, const std::string& body, const std::string& contentType);
    std::string WithToken(const std::string& text, char separator) const;

    uint16_t m_port;
    std::string m_source;
    std::string m_session;
    std::string m_token;
    bool m_sendToken = true;
    int m_timeoutMs = testsupport::kHangGuardMs;
};

// Percent-encodes a form value.
std::string FormValue(const std::string& text);
// The fields as a form body, each name and value percent-encoded.
std::string FormBody(const FormFields& fields);

}  // namespace testsupport
