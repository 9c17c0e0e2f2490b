#pragma once
// The report-spam part of a delivered mail: an HTML part named
// ReportSpam.html whose link lets the recipient report the mail as spam
// (the page "/ReportSpam.srv" with the delivered-mail and Bayesian ids). A
// mail that is not multipart/mixed (its media type the Content-Type's first
// token) becomes multipart/mixed with the received mail as its first part,
// its own preamble kept in it; a multipart/mixed mail gets the part added
// last. The mail's fields (Mime-Version in any form) and text (its last
// line end included) go out as they came: a text without a label of its
// own is labelled as what its bytes are, never as an encoding or charset it
// is not in. The composer only adds: a mail goes out as it came, without
// the part, where its structure is not well-formed (MimeEntity::IsWellFormed),
// where its header holds a line that is no field, where the filters'
// parser finds another structure in it than the composer
// (ComposedMailCheck::FiltersAgree), or where the composed mail does not
// hold every line of it as it came (ComposedMailCheck::OnlyAdds).
//
// Stateless: safe from any thread.

#include <string>
#include <vector>

class ReportSpamLink {
public:
    static constexpr const char* kReportSpamText =
        "<html><body><a href=\"%s\" >Report this email as spam</a><br/><br/></body></html>\r\n";

    // "http://host:port/ReportSpam.srv?delivered_id=...&bayesian_id=...",
    // the ids Base64-encoded when asked.
    [[nodiscard]] static std::string BuildLink(const std::string& host, const std::string& port,
                                               const std::string& deliveredId, const std::string& bayesianId,
                                               bool base64Ids);

    // Rewrites the mail's lines (without the end-of-data line) as the mail
    // with the report part added, as an attachment or inline. The lines
    // change only when the whole composition succeeded; a failure throws.
    // False, the lines unchanged, for a mail that is to go out as it came.
    [[nodiscard]] static bool AddPart(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                        const std::string& link, bool inlinePart);
};
