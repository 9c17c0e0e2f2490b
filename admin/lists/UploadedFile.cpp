#include "admin/lists/UploadedFile.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"

namespace {

constexpr std::string_view kDispositionField = "content-disposition:";
constexpr std::string_view kFileNameParameter = "filename";
constexpr std::string_view kLineBlanks = " \t\r";

// The line at position, without its line end; position moves past it.
std::string_view TakeLine(std::string_view text, size_t& position)
{
    const size_t end = std::min(text.find('\n', position), text.size());
    std::string_view line = text.substr(position, end - position);
    position = std::min(end + 1, text.size());
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// A parameter's value: a quoted string with its quoted pairs read, or a
// token up to the next ";".
std::string ParameterValue(std::string_view text)
{
    if (text.empty() || text.front() != '"') {
        return Trim(text.substr(0, text.find(';')), kLineBlanks).ToString();
    }
    std::string value;
    for (size_t at = 1; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
        }
        value += text[at];
    }
    return value;
}

// The file name without a folder (a browser may send a whole path), with
// no control character, at most kMostNameBytes bytes of whole characters.
std::string ShownName(std::string_view path)
{
    const size_t folder = path.find_last_of("/\\");
    const std::string_view base = folder == std::string_view::npos ? path : path.substr(folder + 1);
    std::string name;
    for (const char c : base) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            name += c;
        }
    }
    if (name.size() > UploadedFile::kMostNameBytes) {
        size_t cut = UploadedFile::kMostNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) {
            --cut;
        }
        name.resize(cut);
    }
    return name;
}

// The file name of a part's Content-Disposition field; empty without one.
std::string FileName(std::string_view headers)
{
    size_t position = 0;
    while (position < headers.size()) {
        const std::string_view line = TakeLine(headers, position);
        if (ToLower(line.substr(0, kDispositionField.size())) != kDispositionField) {
            continue;
        }
        std::string_view rest = line.substr(kDispositionField.size());
        for (size_t semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
            rest.remove_prefix(semicolon + 1);
            const std::string parameter = Trim(rest, kLineBlanks).ToString();
            const size_t equals = parameter.find('=');
            if (equals == std::string::npos ||
                ToLower(Trim(parameter.substr(0, equals), kLineBlanks).ToString()) != kFileNameParameter) {
                continue;
            }
            return ShownName(ParameterValue(Trim(parameter.substr(equals + 1), kLineBlanks).ToString()));
        }
    }
    return {};
}

}  // namespace

UploadedFile UploadedFile::Of(std::string upload)
{
    if (!upload.starts_with("--")) {
        return {{}, std::move(upload)};
    }
    const std::string_view whole(upload);
    size_t position = 0;
    // Blanks may follow the boundary on its line.
    const std::string delimiter = Trim(TakeLine(whole, position), kLineBlanks).ToString();
    const size_t headersStart = position;
    while (position < whole.size() && !TakeLine(whole, position).empty()) {
    }
    UploadedFile file;
    file.name = FileName(whole.substr(headersStart, position - headersStart));
    // The line end before the next delimiter belongs to the delimiter; an
    // empty content may lack it.
    const size_t contentStart = position;
    const size_t found = whole.find("\n" + delimiter, contentStart - 1);
    size_t end = found == std::string_view::npos ? whole.size() : std::max(found, contentStart);
    if (found != std::string_view::npos && end > contentStart && whole[end - 1] == '\r') {
        --end;
    }
    upload.erase(end);
    upload.erase(0, contentStart);
    file.content = std::move(upload);
    return file;
}

void UploadedFile::ForEachLine(const std::function<void(std::string_view)>& take) const
{
    const std::string_view text(content);
    size_t position = 0;
    while (position < text.size()) {
        const Trim line(TakeLine(text, position), kLineBlanks);
        if (!line.ToString().empty()) {
            take(line.ToString());
        }
    }
}
