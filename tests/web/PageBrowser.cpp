/*
 * Plays the part of a browser for tests: it sends one HTTP request at a time and carries over what
 * a real browser would, the session cookie and the page's token. Every request goes through
 * Exchange, which sends the cookie kept so far and then takes the new cookie and token from the
 * answer, so the order of calls matters: a page must be fetched before a post can carry its token.
 * The form readers find tags and attributes by plain text search rather than by parsing HTML. What
 * they read is unescaped, and FormBody or FormValue encodes it again for sending.
 */
#include "tests/web/PageBrowser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace testsupport {

namespace {

constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kBoundary = "----PageBrowserBoundary7";
// A token ends at the first character outside this set, so the closing quote of a field or the "&"
// after a link's parameter cuts it off.
constexpr const char* kTokenCharacters = "0123456789abcdef-";

}  // namespace

// Percent-encodes every byte except letters, digits, ".", "-" and "_". A space becomes %20 rather
// than "+", and a two-byte UTF-8 letter becomes two groups, such as %C3%A9. The unsigned char
// matters: isalnum is undefined for negative values.
std::string FormValue(const std::string& text)
{
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
            continue;
        }
        // Room for the percent sign, two digits and the closing zero.
        char hex[4];
        std::snprintf(hex, sizeof(hex), "%%%02X", c);
        encoded += hex;
    }
    return encoded;
}

// Looks for the hidden form field first and then for a token in a link, and returns "" when
// neither holds one. Only the first place of each mark is tried.
std::string PageBrowser::TokenOf(const std::string& body)
{
    for (const char* mark : {"name=\"token\" value=\"", "token="}) {
        const size_t at = body.find(mark);
        if (at == std::string::npos) {
            continue;
        }
        const size_t start = at + std::string(mark).size();
        const size_t end = body.find_first_not_of(kTokenCharacters, start);
        const std::string token = body.substr(start, end == std::string::npos ? end : end - start);
        if (!token.empty()) {
            return token;
        }
    }
    return "";
}

namespace {

// The text with the character references the pages write read back.
std::string Unescaped(std::string value)
{
    // "&amp;" must come last: "&amp;lt;" stands for the text "&lt;", and reading the ampersand
    // first would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#91;", "["}, {"&amp;", "&"}};
    for (const auto& [entity, character] : entities) {
        // The search goes on behind the character just put in, so "&amp;amp;" becomes "&amp;" and
        // is not read a second time.
        for (size_t found = value.find(entity); found != std::string::npos; found = value.find(entity, found + 1)) {
            value.replace(found, std::string(entity).size(), character);
        }
    }
    return value;
}

// The value of the attribute name="..." in the text from at, entities read.
std::string AttributeAt(const std::string& text, size_t at, const std::string& name, size_t end)
{
    const std::string mark = name + "=\"";
    const size_t start = text.find(mark, at);
    // A match at or past end belongs to a later tag. The caller gets "" both for a missing
    // attribute and for an empty one.
    if (start == std::string::npos || start >= end) {
        return "";
    }
    const size_t valueStart = start + mark.size();
    return Unescaped(text.substr(valueStart, text.find('"', valueStart) - valueStart));
}

}  // namespace

std::optional<QuestionForm> PageBrowser::QuestionOf(const std::string& body)
{
    const size_t start = body.find("<form class=\"confirm\"");
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const size_t end = body.find("</form>", start);
    QuestionForm question;
    question.path = AttributeAt(body, start, "action", end);
    // npos is the largest size_t, so input < end also ends the loop when no further input is
    // found.
    for (size_t input = body.find("<input", start); input < end; input = body.find("<input", input + 1)) {
        const std::string field = FormValue(AttributeAt(body, input, "name", end)) + "=" +
                                  FormValue(AttributeAt(body, input, "value", end));
        question.form += (question.form.empty() ? "" : "&") + field;
    }
    const size_t text = body.find("id=\"question\">", start);
    if (text < end) {
        const size_t textStart = text + std::string("id=\"question\">").size();
        question.text = body.substr(textStart, body.find("</p>", textStart) - textStart);
    }
    return question;
}

namespace {

// The tag's attribute is there without a value, e.g. "checked".
bool HasFlag(const std::string& tag, const std::string& flag)
{
    // Counts only a whole word after a space: "checked" in value="checked" follows a quote and is
    // passed over. The callers cut the tag before its ">", so the end of the text is taken as one.
    for (size_t at = tag.find(flag); at != std::string::npos; at = tag.find(flag, at + 1)) {
        const char before = at > 0 ? tag[at - 1] : ' ';
        const char after = at + flag.size() < tag.size() ? tag[at + flag.size()] : '>';
        if (before == ' ' && (after == ' ' || after == '>' || after == '/')) {
            return true;
        }
    }
    return false;
}

// Adds the one value a browser would send: the first option, unless a later one is marked
// selected. A list without options gives an empty value.
void AddSelectChoice(const std::string& body, size_t select, size_t formEnd, FormFields& fields)
{
    const size_t selectEnd = std::min(body.find("</select>", select), formEnd);
    const std::string name = AttributeAt(body, select, "name", body.find('>', select));
    std::string chosen;
    bool first = true;
    for (size_t option = body.find("<option", select); option < selectEnd; option = body.find("<option", option + 1)) {
        const size_t tagEnd = body.find('>', option);
        const std::string tag = body.substr(option, tagEnd - option);
        if (first || HasFlag(tag, "selected")) {
            chosen = AttributeAt(body, option, "value", tagEnd);
        }
        if (HasFlag(tag, "selected")) {
            break;
        }
        first = false;
    }
    fields.emplace_back(name, chosen);
}

}  // namespace

// Collects the fields of the form whose action is exactly path, in page order and with the values
// the page shows. The result is empty when there is no such form.
FormFields PageBrowser::FormOf(const std::string& body, const std::string& path)
{
    FormFields fields;
    const size_t start = body.find("action=\"" + path + "\"");
    if (start == std::string::npos) {
        return fields;
    }
    const size_t end = body.find("</form>", start);
    for (size_t at = body.find('<', start); at < end; at = body.find('<', at + 1)) {
        const size_t tagEnd = body.find('>', at);
        const std::string tag = body.substr(at, tagEnd - at);
        if (tag.rfind("<select", 0) == 0) {
            AddSelectChoice(body, at, end, fields);
            continue;
        }
        if (tag.rfind("<textarea", 0) == 0) {
            const size_t textEnd = std::min(body.find("</textarea>", tagEnd), end);
            fields.emplace_back(AttributeAt(body, at, "name", tagEnd),
                                Unescaped(body.substr(tagEnd + 1, textEnd - tagEnd - 1)));
            continue;
        }
        // Browsers do not send disabled inputs. This also drops all other tags, among them the
        // options of a select already handled.
        if (tag.rfind("<input", 0) != 0 || HasFlag(tag, "disabled")) {
            continue;
        }
        const std::string name = AttributeAt(body, at, "name", tagEnd);
        const std::string type = AttributeAt(body, at, "type", tagEnd);
        if (name.empty()) {
            continue;
        }
        // A box that is not checked adds no field at all; a checked one without a value is sent as
        // "on", as browsers do.
        if (type == "checkbox" || type == "radio") {
            if (HasFlag(tag, "checked")) {
                const std::string value = AttributeAt(body, at, "value", tagEnd);
                fields.emplace_back(name, value.empty() ? "on" : value);
            }
            continue;
        }
        fields.emplace_back(name, AttributeAt(body, at, "value", tagEnd));
    }
    return fields;
}

std::string FormBody(const FormFields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + FormValue(name) + "=" + FormValue(value);
    }
    return body;
}

// Leaves the text alone when sending is switched off, when no token has been seen yet, or when the
// text already has one, as a form read by FormOf may.
std::string PageBrowser::WithToken(const std::string& text, char separator) const
{
    if (!m_sendToken || m_token.empty() || text.find("token=") != std::string::npos) {
        return text;
    }
    return text + separator + "token=" + m_token;
}

// The head must end with its own line break, since the further headers are appended directly. An
// empty body is sent without content headers, and contentType is then unused.
HttpAnswer PageBrowser::Exchange(const std::string& head, const std::string& body, const std::string& contentType)
{
    HttpTestClient client(m_port, m_source);
    std::string raw = head + "Host: 127.0.0.1\r\n";
    if (!m_session.empty()) {
        raw += "Cookie: sessionid=" + m_session + "\r\n";
    }
    if (!body.empty()) {
        raw += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    HttpAnswer answer = client.Exchange(raw + "\r\n" + body, m_timeoutMs);
    const std::string cookie = answer.Header("set-cookie");
    if (cookie.rfind("sessionid=", 0) == 0) {
        // 10 is the length of "sessionid=". For "sessionid=ab12; Path=/" the semicolon is at 14,
        // so four characters are kept; without a semicolon the count stays huge and the rest is
        // taken.
        m_session = cookie.substr(10, cookie.find(';') - 10);
    }
    const std::string token = TokenOf(answer.body);
    // An answer without a token leaves the last one in use.
    if (!token.empty()) {
        m_token = token;
    }
    return answer;
}

HttpAnswer PageBrowser::Get(const std::string& path)
{
    // Only a path with a query gets the token; a plain page address is sent as it stands.
    const bool query = path.find('?') != std::string::npos;
    return Exchange("GET " + (query ? WithToken(path, '&') : path) + " HTTP/1.1\r\n", "", kFormType);
}

HttpAnswer PageBrowser::Post(const std::string& path, const std::string& form)
{
    return Exchange("POST " + path + " HTTP/1.1\r\n", WithToken(form, '&'), kFormType);
}

HttpAnswer PageBrowser::Head(const std::string& path)
{
    return Exchange("HEAD " + path + " HTTP/1.1\r\n", "", kFormType);
}

HttpAnswer PageBrowser::Upload(const std::string& path, const std::string& file)
{
    const std::string body = std::string("--") + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"FileData\"; filename=\"list.xml\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             file + "\r\n--" + kBoundary + "--\r\n";
    // The body is multipart, so the token travels in the address instead.
    const std::string target = WithToken(path, path.find('?') == std::string::npos ? '?' : '&');
    return Exchange("POST " + target + " HTTP/1.1\r\n", body,
                    std::string("multipart/form-data; boundary=") + kBoundary);
}

// Answers the confirming question by posting its own form back. When the page asks nothing, the
// first answer is returned.
HttpAnswer PageBrowser::GetConfirmed(const std::string& path)
{
    HttpAnswer asked = Get(path);
    const std::optional<QuestionForm> question = QuestionOf(asked.body);
    return question ? Post(question->path, question->form) : asked;
}

HttpAnswer PageBrowser::Submit(const std::string& path, const FormFields& typed)
{
    return Submit(path, path, typed);
}

// Fetching the page first supplies both the shown values and a fresh token. If the page has no
// form for the action, only the typed fields are posted.
HttpAnswer PageBrowser::Submit(const std::string& page, const std::string& action, const FormFields& typed)
{
    return Post(action, FormBody(Typed(FormOf(Get(page).body, action), typed)));
}

HttpAnswer PageBrowser::PostShown(const std::string& path, const std::string& form)
{
    return Post(path, form + ShownMarks(Get(path).body, path));
}

std::string PageBrowser::ShownMarks(const std::string& body, const std::string& path)
{
    FormFields marks = FormOf(body, path);
    // Keeps just the fields whose names begin with "Shown"; rfind from position 0 matches nowhere
    // else.
    std::erase_if(marks, [](const auto& field) { return field.first.rfind("Shown", 0) != 0; });
    return marks.empty() ? "" : "&" + FormBody(marks);
}

// A typed value replaces the first field of that name, or is appended when there is none. Fields
// not typed keep their shown values.
FormFields PageBrowser::Typed(FormFields fields, const FormFields& typed)
{
    for (const auto& [name, value] : typed) {
        const auto found =
            std::find_if(fields.begin(), fields.end(), [&name](const auto& field) { return field.first == name; });
        if (found == fields.end()) {
            fields.emplace_back(name, value);
        } else {
            found->second = value;
        }
    }
    return fields;
}

bool PageBrowser::LogIn(const std::string& user, const std::string& password, const std::string& path)
{
    // Fetched for the session and token that the post then sends.
    Get(path);
    const HttpAnswer answer = Post(path, "userid=" + FormValue(user) + "&password=" + FormValue(password));
    // Status 200 alone is not enough: an answer that shows the login form again counts as a failed
    // login.
    return answer.status == 200 && answer.body.find(kLoginFormMark) == std::string::npos;
}

}  // namespace testsupport
