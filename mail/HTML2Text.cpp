#include "mail/HTML2Text.h"

#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/HtmlReference.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kParagraph = "p";
constexpr std::string_view kUnknownError = "Unknown HTML2TextException error";

bool IsDroppedElement(std::string_view name)
{
    return CompareNoCase(name, "head") == 0 || CompareNoCase(name, "style") == 0;
}

bool IsLineBreak(char c)
{
    return c == '\t' || c == '\r' || c == '\n';
}

class Converter {
public:
    explicit Converter(std::string& output) : m_output(output) {}

    void Run(std::string_view html)
    {
        size_t position = 0;
        while (position < html.size()) {
            if (html[position] == '&' && !m_inTag) {
                if (const std::optional<HtmlReference::Reference> reference = HtmlReference::Read(html, position)) {
                    std::string character;
                    Utf8::Append(character, reference->code);
                    for (const char c : character) {
                        Step(c, false);
                    }
                    position = reference->end;
                    continue;
                }
            }
            Step(html[position++]);
        }
        InsertLineBreaks();
    }

private:
    struct OpenElement {
        std::string name;
        size_t outputStart;
        size_t textBefore;
    };

    // One byte: written in the HTML, or given by a reference (never markup).
    void Step(char c, bool written = true)
    {
        if (m_inTag) {
            TagCharacter(c);
            return;
        }
        if (IsLineBreak(c)) {
            m_collapse = true;
            return;
        }
        if (m_collapse) {
            if (c == ' ') {
                return;
            }
            m_collapse = false;
        }
        if (c == '<' && written) {
            m_inTag = true;
            m_tagStart = true;
            m_tagName.clear();
            m_nameDone = false;
            m_closing = false;
            m_last = c;
            return;
        }
        ++m_textCount;
        if (m_droppedOpen == 0) {
            m_output += c;
        }
    }

    // Only the name and whether the tag ends in "/" are kept: a tag costs
    // no more memory than its name, however long it runs.
    void TagCharacter(char c)
    {
        if (c == '>') {
            m_inTag = false;
            EndTag();
            return;
        }
        if (c == '/' && m_tagStart) {
            m_closing = true;
        } else if (c == ' ' || c == '/' || IsLineBreak(c)) {
            m_nameDone = m_nameDone || !m_tagName.empty();
        } else if (!m_nameDone) {
            m_tagName += c;
        }
        m_tagStart = false;
        m_last = c;
    }

    void EndTag()
    {
        if (m_closing) {
            Close(m_tagName);
            return;
        }
        if (m_tagName.empty() || m_last == '/') {
            return;  // an element that holds nothing
        }
        if (IsDroppedElement(m_tagName)) {
            ++m_droppedOpen;
        }
        ++m_openByName[m_tagName];
        m_open.push_back({m_tagName, m_output.size(), m_textCount});
    }

    // Closes the nearest open element of the name and those opened inside
    // it. Each element is opened and closed once: linear in all.
    void Close(const std::string& name)
    {
        const auto found = m_openByName.find(name);
        if (found == m_openByName.end() || found->second == 0) {
            return;
        }
        while (true) {
            const OpenElement element = std::move(m_open.back());
            m_open.pop_back();
            --m_openByName[element.name];
            if (IsDroppedElement(element.name)) {
                --m_droppedOpen;
            }
            if (element.name == name) {
                CloseParagraph(element);
                return;
            }
        }
    }

    // A "p" with text in it, outside dropped elements, gets a line break
    // before and after that text.
    void CloseParagraph(const OpenElement& element)
    {
        if (element.name != kParagraph || m_textCount == element.textBefore || m_droppedOpen > 0) {
            return;
        }
        m_breaks.push_back(element.outputStart);
        m_output += kLineBreak;
    }

    // The line breaks before paragraphs, known only once they closed, go
    // in with one copy of the output.
    void InsertLineBreaks()
    {
        if (m_breaks.empty()) {
            return;
        }
        std::sort(m_breaks.begin(), m_breaks.end());
        std::string text;
        text.reserve(m_output.size() + m_breaks.size() * kLineBreak.size());
        size_t copied = 0;
        for (const size_t at : m_breaks) {
            text.append(m_output, copied, at - copied);
            text += kLineBreak;
            copied = at;
        }
        text.append(m_output, copied);
        m_output = std::move(text);
    }

    std::string& m_output;
    std::vector<OpenElement> m_open;
    std::unordered_map<std::string, size_t> m_openByName;
    size_t m_droppedOpen = 0;
    // Text characters read so far, dropped ones included.
    size_t m_textCount = 0;
    std::vector<size_t> m_breaks;
    bool m_collapse = false;
    bool m_inTag = false;
    bool m_tagStart = false;
    bool m_closing = false;
    bool m_nameDone = false;
    char m_last = 0;
    std::string m_tagName;
};

}  // namespace

HTML2Text::HTML2Text(std::string_view html)
{
    try {
        Converter(m_text).Run(html);
    } catch (const std::exception& e) {
        throw HTML2TextException(e.what());
    } catch (...) {
        throw HTML2TextException(std::string(kUnknownError));
    }
}
