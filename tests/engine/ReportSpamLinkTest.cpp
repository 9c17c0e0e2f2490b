// The report-spam part of a delivered mail: the link and the composed mail,
// for a single-part mail and for one that is already multipart/mixed.

#include "engine/ReportSpamLink.h"

#include "framework/Base64.h"
#include "mail/MimeEntity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The decoded body of the mail's last part.
std::string LastPartText(const std::vector<std::string>& header, const std::vector<std::string>& body)
{
    MimeEntity mail(header, body);
    const auto& parts = mail.GetParts();
    if (parts.empty()) {
        return {};
    }
    std::string encoded;
    for (const std::string& line : parts.back().GetBodyLines()) {
        encoded += line;
    }
    return Base64::Decode(encoded);
}

TEST(ReportSpamLinkTest, TheLinkCarriesBothIdsPlainOrInBase64)
{
    EXPECT_EQ(ReportSpamLink::BuildLink("192.0.2.10", "4044", "12", "0", true),
              "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MTI=&bayesian_id=MA==");
    EXPECT_EQ(ReportSpamLink::BuildLink("gateway.example", "80", "12", "7", false),
              "http://gateway.example:80/ReportSpam.srv?delivered_id=12&bayesian_id=7");
}

TEST(ReportSpamLinkTest, ASinglePartMailBecomesMixedWithTheReportAttached)
{
    std::vector<std::string> header = {"From: a@outside.example", "Subject: figures", "X-ZARN-status: Clean"};
    std::vector<std::string> body = {"first line", "..stuffed line stays", "last line"};
    const std::string link = "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==&bayesian_id=MA==";
    ReportSpamLink::AddPart(header, body, link, false);

    const std::string head = Joined(header);
    EXPECT_THAT(head, HasSubstr("Content-Type: multipart/mixed;"));
    EXPECT_THAT(head, HasSubstr("Subject: figures\r\n"));
    EXPECT_THAT(head, HasSubstr("X-ZARN-status: Clean\r\n"));
    ASSERT_FALSE(body.empty());
    EXPECT_NE(body.front(), "") << "the delivery writes the header's end itself";
    const std::string text = Joined(body);
    EXPECT_THAT(text, HasSubstr("first line\r\n..stuffed line stays\r\nlast line\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Disposition: attachment; filename=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Type: text/html; charset=\"utf-8\"; name=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("Content-Transfer-Encoding: base64\r\n"));
    EXPECT_THAT(body, Not(Contains(".")));
    for (const std::string& line : body) {
        EXPECT_LE(line.size(), 76u) << line;
    }
    EXPECT_EQ(LastPartText(header, body),
              "<html><body><a href=\"" + link + "\" >Report this email as spam</a><br/><br/></body></html>\r\n");
}

TEST(ReportSpamLinkTest, AMixedMailGetsThePartAddedLastAndInlineWhenAsked)
{
    std::vector<std::string> header = {"From: a@outside.example", "Mime-Version: 1.0",
                                       "Content-Type: multipart/mixed; boundary=\"outer\""};
    std::vector<std::string> body = {"--outer", "Content-Type: text/plain", "", "text part", "--outer",
                                     "Content-Type: application/pdf", "Content-Transfer-Encoding: base64", "",
                                     "JVBERi0xLjQK", "--outer--"};
    ReportSpamLink::AddPart(header, body, "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=Mg==&bayesian_id=MA==",
                            true);

    MimeEntity mail(header, body);
    ASSERT_EQ(mail.GetParts().size(), 3u);
    EXPECT_THAT(mail.GetBoundary(), "outer");
    const std::string text = Joined(body);
    EXPECT_THAT(text, HasSubstr("Content-Disposition: inline; filename=ReportSpam.html\r\n"));
    EXPECT_THAT(text, HasSubstr("text part\r\n"));
    EXPECT_THAT(text, HasSubstr("JVBERi0xLjQK\r\n"));
    EXPECT_THAT(body.back(), "--outer--");
    EXPECT_THAT(LastPartText(header, body), StartsWith("<html><body><a href=\"http://192.0.2.10:4044/"));
}

}  // namespace
