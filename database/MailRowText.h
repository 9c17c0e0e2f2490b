#pragma once
// What the mail store tables (grey listing, quarantine, delivered mail,
// tracking) take from a mail when they store it, how they cut and trim
// stored texts for display, and the pieces of their page searches and
// purges. Every value a piece carries is a quoted SQL literal or an integer.
//
// Stateless; safe from any thread.

#include <optional>
#include <string>
#include <string_view>

class Email;

class MailRowText {
public:
    static constexpr const char* kNone = "none";
    static constexpr const char* kNullText = "NULL";
    static constexpr const char* kNullNumber = "0";
    static constexpr const char* kAddressTrim = "<> \n\r\t";
    static constexpr const char* kListTrim = "<> \r\n\t";
    static constexpr int kDefaultPageSize = 50;
    static constexpr int kMaxPageSize = 500;
    static constexpr const char* kUnparsableMailBody = "(Unable to parse raw email)";
    // The view is for display: only this much of an HTML text is read.
    static constexpr size_t kHtmlViewInput = 256 * 1024;

    // How a stored mail (grey listing, quarantine) keeps its lines: 1 as
    // the MTA reads them, a line's leading dot already removed; 0, in rows
    // stored before, as the client sent them (that dot still there).
    static constexpr const char* kLinesColumn = "email_body_unstuffed";
    static constexpr const char* kLinesAsRead = "1";

    // Whether the row's stored text holds its lines as the client sent
    // them (false without such a row). Throws SQLiteException when the
    // query fails.
    [[nodiscard]] static bool HoldsLinesAsSent(const char* table, const char* idColumn, int id);
    // The stored text as the MTA reads it.
    [[nodiscard]] static std::string LinesAsRead(std::string body, bool asSent);

    // The header From address without angle brackets and white space, else
    // the envelope sender trimmed the same way.
    [[nodiscard]] static std::string Sender(Email& mail);
    // The mail's plain text, else the text of its HTML part.
    [[nodiscard]] static std::string BodyView(Email& mail);
    // The text a reader shows of the first kHtmlViewInput bytes of an HTML
    // text, both in the mail's entity text (Email::View); empty (and a
    // Warning line) when it cannot be converted.
    [[nodiscard]] static std::string ConvertRawHtml(const std::string& html);
    // The subject and display body of a stored raw mail; the body is the
    // plain text of its HTML part, else its text, else kUnparsableMailBody.
    static void ConvertRawEmail(const std::string& raw, std::string& subject, std::string& body);
    // The mail's subject as entity text for the rows and pages: Subject.
    [[nodiscard]] static std::string Subject(Email& mail);
    // A subject's entity text whose characters are all bytes (below 256),
    // at least one of them 8-bit, and together well-formed UTF-8 (a raw
    // 8-bit "Résumé" read byte by byte): the entity text of the characters
    // that UTF-8 encodes. Any other text is returned unchanged.
    [[nodiscard]] static std::string Subject(std::string_view entityText);
    [[nodiscard]] static std::string SourceIp(const Email& mail);
    [[nodiscard]] static std::string OrNone(std::string text);
    // A text column's value: OrNone, with each NUL byte written as "\0", so
    // that no reader of the row finds the value cut short.
    [[nodiscard]] static std::string Field(std::string text);
    // The row value, or the replacement when the column was NULL.
    [[nodiscard]] static std::string Column(const char* value, const char* replacement);

    // At most length bytes of the text, never ending inside a UTF-8
    // character or a character reference.
    [[nodiscard]] static std::string Prefix(std::string_view text, size_t length);
    // A body longer than the view length: cut to it, trimmed of blanks,
    // dashes and underscores at both ends, then "...".
    [[nodiscard]] static std::string ListBody(std::string_view body, int viewLength);
    // A body longer than the view length: cut to it, then "...".
    [[nodiscard]] static std::string DigestBody(std::string_view body, int viewLength);
    // The recipient list without the brackets and blanks around it.
    [[nodiscard]] static std::string TrimList(std::string_view recipients);

    // The page size of a listing: 50 outside 1 to 500.
    [[nodiscard]] static int PageSize(int lines);
    // The date limit of a listing, after the keyword ("where" or "and"):
    // date 0 is none; N keeps the rows created before local midnight of
    // the day N - 2 days before today.
    [[nodiscard]] static std::string CreatedBefore(int date, const char* keyword);
    // "<column> like '%text%'", the text quoted: "%" and "_" in it stay
    // patterns, a quote is a quote.
    [[nodiscard]] static std::string Contains(const char* column, std::string_view text);
    // The recipient filter of the mail views: as Contains, except that a
    // whole bracketed address ("<a_b@x>", what a mail user's views search)
    // is matched as it is, "%" and "_" included, so that one user's
    // address never matches another's.
    [[nodiscard]] static std::string ContainsRecipient(const char* column, std::string_view text);
    // Deletes the rows created before the date, text compared, at most
    // limit of them when limit is above 0.
    [[nodiscard]] static std::string DeleteBefore(const char* table, const char* idColumn, const std::string& date,
                                                  int limit);
};
