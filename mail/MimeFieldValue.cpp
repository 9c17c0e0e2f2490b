#include "mail/MimeFieldValue.h"

#include "framework/StringUtils.h"
#include "mail/AsciiCase.h"
#include "mail/HeaderTokenizer.h"
#include "mail/PercentEncoding.h"

#include <algorithm>
#include <map>
#include <optional>

namespace {

using Token = HeaderTokenizer::Token;
using Kind = HeaderTokenizer::Kind;

constexpr char kSectionMark = '*';
constexpr char kPrefixMark = '\'';
// More sections than any mail program writes; the number stays small.
constexpr size_t kMaxSectionDigits = 6;
// Up to this many plain parameters are matched by name one by one.
constexpr size_t kFewParameters = 16;

// One name=value as read, its RFC 2231 name taken apart.
struct RawParameter {
    std::string base;               // in lower case, without "*..."
    std::optional<size_t> section;  // none for a plain name
    bool encoded = false;           // the value holds %XX (and a prefix)
    std::string value;
};

// "name", "name*", "name*3" or "name*3*"; any other name with a "*" is a
// plain name of its own.
RawParameter TakeApart(std::string name, std::string value)
{
    RawParameter parameter{ToLower(name), std::nullopt, false, std::move(value)};
    const size_t mark = parameter.base.find(kSectionMark);
    if (mark == std::string::npos) {
        return parameter;
    }
    // "name*" is one encoded section; "name*3" a plain one, "name*3*" an
    // encoded one.
    std::string_view rest = std::string_view(parameter.base).substr(mark + 1);
    const bool encoded = rest.empty() || rest.back() == kSectionMark;
    if (!rest.empty() && encoded) {
        rest.remove_suffix(1);
    }
    const bool digits = rest.size() <= kMaxSectionDigits &&
                        std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || (rest.empty() && parameter.base.size() != mark + 1)) {
        return parameter;
    }
    size_t number = 0;
    for (const char c : rest) {
        number = number * 10 + static_cast<size_t>(c - '0');
    }
    parameter.section = number;
    parameter.encoded = encoded;
    parameter.base.resize(mark);
    return parameter;
}

// An encoded first section starts with charset'language'.
std::string_view WithoutPrefix(std::string_view value)
{
    const size_t first = value.find(kPrefixMark);
    const size_t second = first == std::string_view::npos ? first : value.find(kPrefixMark, first + 1);
    return second == std::string_view::npos ? value : value.substr(second + 1);
}

// The sections of one name, in their order, joined; the first of each
// number counts.
std::string Joined(const std::map<size_t, const RawParameter*>& sections)
{
    std::string value;
    bool first = true;
    for (const auto& [number, section] : sections) {
        std::string_view text = section->value;
        if (first && section->encoded) {
            text = WithoutPrefix(text);
        }
        value += section->encoded ? PercentEncoding::Decode(text) : std::string(text);
        first = false;
    }
    return value;
}

// Reads the tokens of one value in order.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : m_tokenizer(text, HeaderTokenizer::Grammar::kMime)
    {
        m_token = m_tokenizer.Next();
    }

    void ReadType(std::string& type, std::string& subtype)
    {
        if (m_token.kind != Kind::kAtom) {
            return;
        }
        type = m_token.text;
        m_token = m_tokenizer.Next();
        if (!m_token.IsSpecial('/')) {
            return;
        }
        m_token = m_tokenizer.Next();
        if (m_token.kind == Kind::kAtom) {
            subtype = m_token.text;
            m_token = m_tokenizer.Next();
        }
    }

    std::vector<RawParameter> ReadParameters()
    {
        std::vector<RawParameter> parameters;
        SkipToSemicolon();
        while (m_token.kind != Kind::kEnd) {
            m_token = m_tokenizer.Next();  // past the ";"
            if (std::optional<RawParameter> parameter = ReadParameter()) {
                parameters.push_back(std::move(*parameter));
            }
            SkipToSemicolon();
        }
        return parameters;
    }

private:
    std::optional<RawParameter> ReadParameter()
    {
        if (m_token.kind != Kind::kAtom) {
            return std::nullopt;
        }
        std::string name = m_token.text;
        m_token = m_tokenizer.Next();
        if (!m_token.IsSpecial('=')) {
            return std::nullopt;
        }
        Token value = m_tokenizer.NextParameterValue();
        m_token = m_tokenizer.Next();
        return TakeApart(std::move(name), std::move(value.text));
    }

    void SkipToSemicolon()
    {
        while (m_token.kind != Kind::kEnd && !m_token.IsSpecial(';')) {
            m_token = m_tokenizer.Next();
        }
    }

    HeaderTokenizer m_tokenizer;
    Token m_token;
};

void AddRival(std::vector<std::string>& rivals, const std::string& name)
{
    if (std::find(rivals.begin(), rivals.end(), name) == rivals.end()) {
        rivals.push_back(name);
    }
}

std::vector<MimeFieldValue::Parameter> PlainParameters(std::vector<RawParameter>& raw, std::vector<std::string>& rivals)
{
    std::vector<MimeFieldValue::Parameter> parameters;
    // The common case, a few plain names: the first of a name counts.
    for (RawParameter& parameter : raw) {
        const auto known =
            std::find_if(parameters.begin(), parameters.end(),
                         [&](const MimeFieldValue::Parameter& kept) { return kept.name == parameter.base; });
        if (known == parameters.end()) {
            parameters.push_back({std::move(parameter.base), std::move(parameter.value)});
        } else if (known->value != parameter.value) {
            AddRival(rivals, known->name);
        }
    }
    return parameters;
}

std::vector<MimeFieldValue::Parameter> AnyParameters(const std::vector<RawParameter>& raw,
                                                     std::vector<std::string>& rivals)
{
    std::vector<MimeFieldValue::Parameter> parameters;
    // Names in the order they first appear; a plain value wins over the
    // RFC 2231 form, as mail programs read it.
    struct Forms {
        const std::string* plain = nullptr;
        std::map<size_t, const RawParameter*> sections;
    };
    std::vector<std::string> names;
    std::map<std::string, Forms, std::less<>> forms;
    for (const RawParameter& parameter : raw) {
        auto [entry, added] = forms.try_emplace(parameter.base);
        if (added) {
            names.push_back(parameter.base);
        }
        Forms& form = entry->second;
        if (!parameter.section) {
            if (form.plain && *form.plain != parameter.value) {
                AddRival(rivals, parameter.base);
            }
            form.plain = form.plain ? form.plain : &parameter.value;
        } else {
            form.sections.emplace(*parameter.section, &parameter);
        }
    }
    for (std::string& name : names) {
        const Forms& form = forms.find(name)->second;
        if (form.plain && !form.sections.empty() && *form.plain != Joined(form.sections)) {
            AddRival(rivals, name);
        }
        std::string joined = form.plain ? *form.plain : Joined(form.sections);
        parameters.push_back({std::move(name), std::move(joined)});
    }
    return parameters;
}

}  // namespace

MimeFieldValue MimeFieldValue::Read(std::string_view value)
{
    MimeFieldValue field;
    FieldReader reader(value);
    reader.ReadType(field.m_type, field.m_subtype);
    std::vector<RawParameter> raw = reader.ReadParameters();
    const bool sectioned =
        std::any_of(raw.begin(), raw.end(), [](const RawParameter& parameter) { return parameter.section.has_value(); });
    field.m_parameters = !sectioned && raw.size() <= kFewParameters ? PlainParameters(raw, field.m_rivals)
                                                                    : AnyParameters(raw, field.m_rivals);
    return field;
}

bool MimeFieldValue::Is(std::string_view type, std::string_view subtype) const
{
    return EqualsNoCase(m_type, type) && EqualsNoCase(m_subtype, subtype);
}

bool MimeFieldValue::HasRivalValues(std::string_view name) const
{
    return std::any_of(m_rivals.begin(), m_rivals.end(),
                       [&](const std::string& rival) { return EqualsNoCase(rival, name); });
}

bool MimeFieldValue::IsMultipart() const
{
    return EqualsNoCase(m_type, "multipart");
}

const std::string* MimeFieldValue::FindParameter(std::string_view name) const
{
    const auto found = std::find_if(m_parameters.begin(), m_parameters.end(),
                                    [&](const Parameter& parameter) { return EqualsNoCase(parameter.name, name); });
    return found == m_parameters.end() ? nullptr : &found->value;
}
