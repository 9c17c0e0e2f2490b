#include "engine/ReportSpamLink.h"

#include "engine/VerdictHeaders.h"
#include "framework/Base64.h"
#include "framework/StringFormat.h"
#include "mail/ComposedMailCheck.h"
#include "mail/MimeEntity.h"
#include "mail/MultipartEntity.h"
#include "mail/SavedLines.h"

std::string ReportSpamLink::BuildLink(const std::string& host, const std::string& port, const std::string& deliveredId,
                                      const std::string& bayesianId, bool base64Ids)
{
    const std::string delivered = base64Ids ? Base64::Encode(deliveredId) : deliveredId;
    const std::string bayesian = base64Ids ? Base64::Encode(bayesianId) : bayesianId;
    return StringFormat("http://%s:%s/ReportSpam.srv?delivered_id=%s&bayesian_id=%s", host.c_str(), port.c_str(),
                        delivered.c_str(), bayesian.c_str())
        .ToString();
}

namespace {

// The data's last line end is the text's own; a delimiter line written
// after it (the mail wrapped as a part, or a part added after the last part
// of a multipart whose close delimiter never came) would take it: it is
// kept as one more, empty line of the text, wherever the text ends.
MimeEntity ReceivedMail(const std::vector<std::string>& headerLines, std::vector<std::string> bodyLines)
{
    bodyLines.emplace_back();
    return MimeEntity(headerLines, std::move(bodyLines));
}

// The composition and its checks; text: the body lines as they came,
// which move from bodyLines into the composed mail. False where the mail
// goes out as it came; bodyLines is then to be restored.
bool Compose(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
             std::span<const std::string_view> text, const std::string& link, bool inlinePart)
{
    MimeEntity received = ReceivedMail(headerLines, std::move(bodyLines));
    if (!received.IsWellFormed() || !ComposedMailCheck::FiltersAgree(received, headerLines, text)) {
        return false;
    }
    const std::vector<std::string> closes = ComposedMailCheck::MissingCloses(received);
    received.SetDefaultHeaders();
    MimeEntity mail;
    const bool mixed = received.IsMultipartMixed();
    if (mixed) {
        mail = std::move(received);
    } else {
        mail = MultipartEntity("mixed");
        mail.AddPart(std::move(received));
    }

    // MIME fields only: any other field of a part moves up to the mail and
    // would replace the sender's of its name (Mime-Version).
    MimeEntity report;
    report.SetBody(Base64::Encode(StringFormat(ReportSpamLink::kReportSpamText, link.c_str()).ToString()));
    report.SetHeader("Content-Type", "text/html; charset=\"utf-8\"; name=ReportSpam.html");
    report.SetHeader("Content-Disposition",
                     inlinePart ? "inline; filename=ReportSpam.html" : "attachment; filename=ReportSpam.html");
    report.SetHeader("Content-Transfer-Encoding", "base64");
    std::vector<std::string> reportLines;
    report.ToLines(reportLines, reportLines);
    mail.AddPart(std::move(report));

    std::vector<std::string> newHeader;
    std::vector<std::string> newBody;
    // Room for the added part's lines; the mail's own are moved, not copied.
    constexpr size_t kAddedLines = 32;
    newBody.reserve(text.size() + reportLines.size() + kAddedLines);
    mail.TakeLines(newHeader, newBody);
    // The delivery writes the line that ends the header itself, and the
    // last line end: a mixed mail that ends in its epilogue ends in the
    // line that stood for it.
    if (!newBody.empty() && newBody.front().empty()) {
        newBody.erase(newBody.begin());
    }
    if (mixed && !newBody.empty() && newBody.back().empty()) {
        newBody.pop_back();
    }
    // The composer only adds: proven on the mail before it is sent.
    if (!ComposedMailCheck::OnlyAdds(headerLines, text, closes, newHeader, newBody, reportLines, !mixed)) {
        return false;
    }
    headerLines = std::move(newHeader);
    bodyLines = std::move(newBody);
    return true;
}

}  // namespace

bool ReportSpamLink::AddPart(std::vector<std::string>& headerLines, std::vector<std::string>& bodyLines,
                             const std::string& link, bool inlinePart)
{
    // A header line that is no field ends the header for readers; the
    // filters' parser reads on.
    if (HeaderSectionEnd(headerLines) != headerLines.size()) {
        return false;
    }
    // The lines move into the composed mail instead of being copied one by
    // one; what they were stays here for the checks and for a mail that
    // goes out as it came.
    const SavedLines text(bodyLines);
    bool added = false;
    try {
        added = Compose(headerLines, bodyLines, text.Lines(), link, inlinePart);
    } catch (...) {
        bodyLines = text.ToStrings();
        throw;
    }
    if (!added) {
        bodyLines = text.ToStrings();
    }
    return added;
}
