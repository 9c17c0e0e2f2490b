#include "framework/HTML2Text.h"

#include "framework/HTMLEntity.h"
#include "framework/StringUtils.h"

#include <optional>
#include <vector>

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kParagraph = "p";
constexpr std::string_view kUnknownError = "Unknown HTML2TextException error";
// Longer than every entity HTMLEntity knows; the rest of a longer one is
// skipped without being kept.
constexpr size_t kEntityBufferLimit = 8;

enum class State { kText, kTagName, kCloseTag, kInTag, kContent, kAfterElement };

// One level of the conversion: the text of one element's content (or the
// whole input), read by its own state machine.
struct Level {
    Level(std::string text, int nesting) : input(std::move(text)), depth(nesting) {}

    std::string input;
    size_t position = 0;
    int depth;
    State state = State::kText;
    bool collapse = false;
    bool inEntity = false;
    std::string entity;
    std::string tagName;
    std::string closeName;
    // The current element's inner HTML as read.
    std::string raw;
    // The element's content is the first contentRawPrefix bytes of raw
    // followed by content: an end tag of a nested element makes the content
    // equal to raw, and this shares raw instead of copying it each time.
    size_t contentRawPrefix = 0;
    std::string content;
    // Set while a nested level converts this level's element.
    bool breakAfterNested = false;
    std::optional<char> pendingChar;
    bool ended = false;

    size_t ContentSize() const { return contentRawPrefix + content.size(); }

    std::string TakeContent()
    {
        std::string whole = contentRawPrefix == 0 ? std::move(content) : raw.substr(0, contentRawPrefix) + content;
        contentRawPrefix = 0;
        content.clear();
        return whole;
    }
};

bool IsDroppedElement(std::string_view tagName)
{
    return CompareNoCase(tagName, "head") == 0 || CompareNoCase(tagName, "style") == 0;
}

// Writes every level's text into one output: a level pauses while the
// level it started runs, so their texts arrive in order.
class Converter {
public:
    explicit Converter(std::string& output) : m_output(output) {}

    void Run(std::string_view html)
    {
        m_levels.emplace_back(std::string(html), 0);
        while (!m_levels.empty()) {
            std::optional<std::string> nested = Advance(m_levels.back());
            if (nested) {
                const int depth = m_levels.back().depth + 1;
                m_levels.emplace_back(std::move(*nested), depth);
                continue;
            }
            m_levels.pop_back();
            if (!m_levels.empty()) {
                Resume(m_levels.back());
            }
        }
    }

private:
    // Reads the level until it ends (nothing returned) or needs an element's
    // content converted (that content returned).
    std::optional<std::string> Advance(Level& level)
    {
        if (level.depth >= HTML2Text::kMaxNesting) {
            ConvertFlat(level);
            return std::nullopt;
        }
        while (level.position < level.input.size()) {
            char c = level.input[level.position++];
            if (!Filter(level, c)) {
                continue;
            }
            if (auto nested = Step(level, c)) {
                Compact(level);
                return nested;
            }
        }
        if (level.ended) {
            return std::nullopt;
        }
        level.ended = true;
        auto nested = EmitLast(level);
        Compact(level);
        return nested;
    }

    void Resume(Level& level)
    {
        if (level.breakAfterNested) {
            m_output += kLineBreak;
            level.breakAfterNested = false;
        }
        if (level.pendingChar) {
            const char c = *level.pendingChar;
            level.pendingChar.reset();
            LeaveElement(level, c);
        }
    }

    // Entities, line breaks and the blanks after them. False when c is
    // consumed; otherwise c (possibly a decoded entity) goes on.
    static bool Filter(Level& level, char& c)
    {
        if (c == '&') {
            level.inEntity = true;
            level.entity.assign(1, '&');
            return false;
        }
        if (level.inEntity) {
            if (c != ';') {
                if (level.entity.size() < kEntityBufferLimit) {
                    level.entity += c;
                }
                return false;
            }
            level.entity += c;
            const char decoded = HTMLEntity(level.entity).GetChar();
            level.inEntity = false;
            level.entity.clear();
            if (decoded == 0) {
                return false;
            }
            c = decoded;
        }
        if (c == '\t' || c == '\r' || c == '\n') {
            level.collapse = true;
            return false;
        }
        if (level.collapse) {
            if (c == ' ') {
                return false;
            }
            level.collapse = false;
        }
        return true;
    }

    std::optional<std::string> Step(Level& level, char c)
    {
        switch (level.state) {
        case State::kText:
            if (c == '<') {
                level.state = State::kTagName;
            } else {
                m_output += c;
            }
            break;
        case State::kTagName:
            if (c == ' ') {
                level.state = State::kInTag;
            } else if (c == '/') {
                level.state = State::kCloseTag;
            } else if (c == '>') {
                level.state = State::kContent;
            } else {
                level.tagName += c;
            }
            break;
        case State::kInTag:
            if (!level.raw.empty()) {
                level.raw += c;
            }
            if (c == '>') {
                level.state = State::kContent;
            } else if (c == '/') {
                level.closeName.clear();
                level.state = State::kCloseTag;
            }
            break;
        case State::kContent:
            level.raw += c;
            if (c == '<') {
                level.state = State::kInTag;
            } else {
                level.content += c;
            }
            break;
        case State::kCloseTag:
            CloseTag(level, c);
            break;
        case State::kAfterElement:
            if (level.tagName == level.closeName && level.ContentSize() > 0) {
                auto nested = Emit(level, level.tagName == kParagraph);
                level.tagName.clear();
                level.closeName.clear();
                if (nested) {
                    level.pendingChar = c;
                    return nested;
                }
            }
            LeaveElement(level, c);
            break;
        }
        return std::nullopt;
    }

    static void CloseTag(Level& level, char c)
    {
        if (!level.raw.empty()) {
            level.raw += c;
        }
        if (c != '>') {
            level.closeName += c;
            return;
        }
        if (level.tagName == level.closeName) {
            level.content = level.TakeContent();
            level.raw.clear();
            level.state = State::kAfterElement;
            return;
        }
        // The end of a nested element: the content becomes the markup read
        // so far, for the nested level to convert.
        level.contentRawPrefix = level.raw.size();
        level.content.clear();
        level.state = State::kContent;
    }

    void LeaveElement(Level& level, char c)
    {
        if (c == '<') {
            level.state = State::kTagName;
        } else {
            m_output += c;
        }
    }

    // Starts the output of the level's element; the content to convert on
    // a nested level, or nothing when the element is dropped.
    std::optional<std::string> Emit(Level& level, bool paragraph)
    {
        std::string content = level.TakeContent();
        if (IsDroppedElement(level.tagName)) {
            return std::nullopt;
        }
        if (paragraph) {
            m_output += kLineBreak;
        }
        level.breakAfterNested = paragraph;
        return content;
    }

    // At the end of the input the last element is emitted even when it was
    // never closed.
    std::optional<std::string> EmitLast(Level& level)
    {
        if (level.ContentSize() == 0) {
            return std::nullopt;
        }
        const bool paragraph = level.tagName == kParagraph && level.closeName == kParagraph;
        auto nested = Emit(level, paragraph);
        level.raw.clear();
        return nested;
    }

    // Past the nesting limit: the text with its tags removed.
    void ConvertFlat(Level& level)
    {
        for (char c : level.input) {
            if (!Filter(level, c)) {
                continue;
            }
            if (level.state == State::kInTag) {
                if (c == '>') {
                    level.state = State::kText;
                }
            } else if (c == '<') {
                level.state = State::kInTag;
            } else {
                m_output += c;
            }
        }
    }

    // A waiting level keeps only the input it has still to read (within a
    // factor of two, so each byte is moved a bounded number of times) and
    // no spare buffers: the levels together then hold about one copy of
    // the text, however deep the nesting.
    static void Compact(Level& level)
    {
        if (level.position > level.input.size() / 2) {
            level.input.erase(0, level.position);
            level.input.shrink_to_fit();
            level.position = 0;
        }
        level.raw.shrink_to_fit();
        level.content.shrink_to_fit();
    }

    std::string& m_output;
    std::vector<Level> m_levels;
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
