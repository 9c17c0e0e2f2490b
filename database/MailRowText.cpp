#include "database/MailRowText.h"

#include "database/SqlLite.h"
#include "database/ZarnDatabase.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/Pointer.h"
#include "framework/StdException.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/Utf8.h"
#include "framework/WholeNumber.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SMTPDataReader.h"
#include "mail/CharsetConversion.h"
#include "mail/Email.h"
#include "mail/HTML2Text.h"
#include "mail/HtmlEntities.h"
#include "mail/HtmlReference.h"

#include <cmath>
#include <optional>

namespace {

constexpr const char* kBodyTrim = " \t\r\n-_";
constexpr const char* kEllipsis = "...";
// The cut-off day lies this many days after today minus the date value.
constexpr int kCutOffDayShift = 2;

bool IsReferenceCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

// The end of the character reference ("&name;", "&#233;", "&#xE9;") that
// starts at the "&" at start, or start when there is none.
size_t ReferenceEnd(std::string_view text, size_t start)
{
    constexpr size_t kLongestName = 32;
    size_t i = start + 1;
    while (i < text.size() && i - start <= kLongestName && IsReferenceCharacter(text[i])) {
        ++i;
    }
    return i > start + 1 && i < text.size() && text[i] == ';' ? i + 1 : start;
}

// Where a cut at keep would split a character reference, its "&".
size_t BeforeOpenReference(std::string_view text, size_t keep)
{
    for (size_t i = keep; i > 0; --i) {
        const char c = text[i - 1];
        if (c == '&') {
            return ReferenceEnd(text, i - 1) > keep ? i - 1 : keep;
        }
        if (!IsReferenceCharacter(c)) {
            break;
        }
    }
    return keep;
}

// The text with each line's leading dot removed where the line holds more
// than the dot, its line ends (LF or CR LF) kept: as the MTA reads it.
std::string WithoutLeadingDots(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    std::string_view line;
    for (size_t start = 0; NextLine(text, position, line); start = position) {
        const size_t from = start + (line.size() > 1 && line.front() == SMTPDataReader::kDot ? 1 : 0);
        out.append(text.substr(from, position - from));
    }
    return out;
}

}  // namespace

bool MailRowText::HoldsLinesAsSent(const char* table, const char* idColumn, int id)
{
    // A plain reader: the tables take rows in callbacks of their own.
    ZarnDatabase db;
    SqlRows rows;
    const int found = db.RunQuery(rows, std::string("select ") + kLinesColumn + " from " + table + " where " +
                                            idColumn + " = " + std::to_string(id) + ";");
    // Without a row there is no text either.
    return found > 0 && rows.front().front().second != kLinesAsRead;
}

std::string MailRowText::LinesAsRead(std::string body, bool asSent)
{
    return asSent ? WithoutLeadingDots(body) : body;
}

std::string MailRowText::Sender(Email& mail)
{
    std::string sender = Trim(mail.GetHeaderFrom(), kAddressTrim).ToString();
    if (sender.empty()) {
        sender = Trim(mail.GetMailFrom(), kAddressTrim).ToString();
    }
    return sender;
}

std::string MailRowText::BodyView(Email& mail)
{
    Email::View view = mail.GetView();
    if (view.text.empty()) {
        view.text = ConvertRawHtml(view.htmlText);
    }
    return view.text;
}

std::string MailRowText::ConvertRawHtml(const std::string& html)
{
    try {
        // The entity text is the system's own: its numbers are exact. The
        // HTML's own references are read once, by the converter.
        const std::string source =
            HtmlReference::DecodeAll(Prefix(html, kHtmlViewInput), HtmlReference::Numbers::kExact);
        return ToShownEntityText(DecodeUtf8Characters(HTML2Text(source).GetText()));
    } catch (const HTML2TextException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "MailRowText::ConvertRawHtml - failed - Unable to parse body reason %s",
                         e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogWarning, "MailRowText::ConvertRawHtml - failed - Unable to parse body");
    }
    return {};
}

void MailRowText::ConvertRawEmail(const std::string& raw, std::string& subject, std::string& body)
{
    auto mail = MakePointer<Email>(true, false, false);
    try {
        mail->CreateFromRaw(raw);
    } catch (const StdException& e) {
        // A mail the anonymiser empties still has its texts.
        fwk::Logger::Log(fwk::kLogDebug, "MailRowText::ConvertRawEmail - %s", e.what());
    }
    subject = Subject(*mail);
    const Email::View view = mail->GetView();
    body = ConvertRawHtml(view.htmlText);
    if (body.empty()) {
        body = view.text;
    }
    if (body.empty()) {
        body = kUnparsableMailBody;
    }
}

std::string MailRowText::Subject(Email& mail)
{
    return Subject(mail.GetSubject());
}

std::string MailRowText::Subject(std::string_view entityText)
{
    constexpr char32_t kByteLimit = 0x100;
    constexpr char32_t kEightBit = 0x80;
    if (entityText.find('&') == std::string_view::npos) {
        return std::string(entityText);  // plain ASCII: nothing 8-bit
    }
    // The entity text is the system's own: its numbers are exact.
    const std::string characters = HtmlReference::DecodeAll(entityText, HtmlReference::Numbers::kExact);
    std::string bytes;
    bytes.reserve(characters.size());
    bool eightBit = false;
    size_t position = 0;
    while (position < characters.size()) {
        const std::optional<Utf8::Character> c = Utf8::Read(characters, position);
        if (!c || c->code >= kByteLimit) {
            return std::string(entityText);
        }
        eightBit = eightBit || c->code >= kEightBit;
        bytes.push_back(static_cast<char>(c->code));
        position += c->length;
    }
    if (!eightBit || CleanUtf8(bytes) != bytes) {
        return std::string(entityText);
    }
    return ToShownEntityText(DecodeUtf8Characters(bytes));
}

std::string MailRowText::SourceIp(const Email& mail)
{
    return IPToString(mail.GetSourceIp());
}

std::string MailRowText::OrNone(std::string text)
{
    return text.empty() ? std::string(kNone) : text;
}

std::string MailRowText::Field(std::string text)
{
    if (text.find('\0') == std::string::npos) {
        return OrNone(std::move(text));
    }
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\0') {
            escaped += "\\0";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string MailRowText::Column(const char* value, const char* replacement)
{
    return value != nullptr ? value : replacement;
}

std::string MailRowText::Prefix(std::string_view text, size_t length)
{
    if (text.size() <= length) {
        return std::string(text);
    }
    const size_t keep = Utf8::CharacterStart(text, length);
    return std::string(text.substr(0, BeforeOpenReference(text, keep)));
}

std::string MailRowText::ListBody(std::string_view body, int viewLength)
{
    const size_t length = viewLength > 0 ? static_cast<size_t>(viewLength) : 0;
    if (body.size() <= length) {
        return std::string(body);
    }
    return Trim(Prefix(body, length), kBodyTrim).ToString() + kEllipsis;
}

std::string MailRowText::DigestBody(std::string_view body, int viewLength)
{
    const size_t length = viewLength > 0 ? static_cast<size_t>(viewLength) : 0;
    if (body.size() <= length) {
        return std::string(body);
    }
    return Prefix(body, length) + kEllipsis;
}

std::string MailRowText::TrimList(std::string_view recipients)
{
    return Trim(recipients, kListTrim).ToString();
}

int MailRowText::PageSize(int lines)
{
    return lines < 1 || lines > kMaxPageSize ? kDefaultPageSize : lines;
}

std::string MailRowText::CreatedBefore(int date, const char* keyword)
{
    if (date == 0) {
        return {};
    }
    const double today = std::floor(fwk::DateTime::Now().GetValue());
    const fwk::DateTime cutOff(today - date + kCutOffDayShift);
    return std::string("   ") + keyword + " q1.created_date < datetime(" + SqlLite::Quote(cutOff.ToDateString()) +
           ",'utc')";
}

std::string MailRowText::Contains(const char* column, std::string_view text)
{
    std::string pattern = "%";
    pattern.append(text);
    pattern += '%';
    return std::string(column) + " like " + SqlLite::Quote(pattern);
}

std::string MailRowText::ContainsRecipient(const char* column, std::string_view text)
{
    const bool wholeAddress = text.size() > 2 && text.front() == '<' && text.back() == '>';
    if (!wholeAddress) {
        return Contains(column, text);
    }
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '%';
    return std::string(column) + " like " + SqlLite::Quote(pattern) + " escape '\\'";
}

std::string MailRowText::DeleteBefore(const char* table, const char* idColumn, const std::string& date, int limit)
{
    std::string sql = std::string("delete from ") + table + "    where " + idColumn + " in    (select " + idColumn +
                      " from " + table + " where created_date < " + SqlLite::Quote(date);
    if (limit > 0) {
        sql += " limit " + std::to_string(limit);
    }
    return sql + ");";
}
