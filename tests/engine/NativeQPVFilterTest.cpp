// The cloud filter's verdict caches (exact digest, near signature, sender
// address; trimming and the id wrap) and its per-mail work against a fake
// cloud service: what is asked, what is learnt, what is uploaded.

#include "engine/NativeQPVFilter.h"
#include "engine/NativeQPVSocket.h"
#include "framework/Config.h"
#include "mail/Email.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/HangGuardTimeouts.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::IsEmpty;
using testsupport::FakeCloudServer;

// A signature finds near copies only among mails of some length: a few
// hundred words, as a real newsletter has.
std::string Prose(int seed)
{
    static const char* const kWords[] = {"garden",  "kitchen", "lighting", "furniture", "discount", "offer",
                                         "family",  "summer",  "winter",   "delivery",  "premium",  "classic",
                                         "outdoor", "storage", "cushion",  "lantern",   "ceramic",  "timber"};
    std::string text;
    for (int line = 0; line < 40; ++line) {
        for (int word = 0; word < 8; ++word) {
            text += kWords[(seed * 5 + line * 7 + word * 3 + line * word) % std::size(kWords)];
            text += word == 7 ? "\r\n" : " ";
        }
    }
    return text;
}

const std::string kOffer = Prose(0);

Pointer<Email> MakeCloudMail(const std::string& body, uint32_t sourceIp = 0x0100a8c0)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@outside.example>", "<b@local.test>", "sale", "From: a@outside.example\r\nSubject: sale\r\n\r\n",
                 body + "\r\nVisit our shop in the high street before the offer ends.\r\n");
    mail->SetSourceIp(sourceIp);
    return mail;
}

class NativeQPVFilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        Config::Set("qpv_url", "127.0.0.1");
        Config::Set("qpv_port", m_service.PortText());
        Config::Set("qpv_username", FakeCloudServer::kUser);
        Config::Set("qpv_password", FakeCloudServer::kPassword);
        // The service's replies are waited for under the hang guard.
        testsupport::SetHangGuardTimeouts();
    }

    FakeCloudServer m_service;
};

TEST_F(NativeQPVFilterTest, ACachedSpamMailIsKnownAgainByItsDigestOrANearSignature)
{
    NativeQPVFilter filter(nullptr);
    NativeQPVFilter::AddToCache(MakeCloudMail(kOffer));

    const Pointer<Email> same = MakeCloudMail(kOffer);
    std::string nearBody = kOffer;
    nearBody.replace(nearBody.find("kitchen"), 7, "pantry");
    const Pointer<Email> nearCopy = MakeCloudMail(nearBody);
    ASSERT_NE(nearCopy->GetMd5(), same->GetMd5());
    const Pointer<Email> other = MakeCloudMail("Minutes of the board meeting held on Tuesday, with the budget review");
    same->SetQuarantinedBy(0);
    EXPECT_TRUE(NativeQPVFilter::FindInCache(same));
    EXPECT_EQ(same->GetQuarantinedBy(), NativeQPVFilter::kQuarantinedByCloud);
    EXPECT_TRUE(NativeQPVFilter::FindInCache(nearCopy));
    EXPECT_FALSE(NativeQPVFilter::FindInCache(other));
}

TEST_F(NativeQPVFilterTest, TheSwitchesTurnEachCacheOff)
{
    {
        NativeQPVFilter filter(nullptr);
        NativeQPVFilter::AddToCache(MakeCloudMail(kOffer));
        NativeQPVFilter::AddIPToCache(MakeCloudMail(kOffer, 0x0700000a));
        EXPECT_TRUE(NativeQPVFilter::FindIPInCache(MakeCloudMail("another text entirely", 0x0700000a)));
        EXPECT_FALSE(NativeQPVFilter::FindIPInCache(MakeCloudMail("another text entirely", 0x0800000a)));
    }
    Config::Set("qpv_use_cache", "0");
    Config::Set("qpv_use_ip_cache", "0");
    NativeQPVFilter filter(nullptr);
    EXPECT_FALSE(NativeQPVFilter::FindInCache(MakeCloudMail(kOffer)));
    EXPECT_FALSE(NativeQPVFilter::FindIPInCache(MakeCloudMail(kOffer, 0x0700000a)));
    NativeQPVFilter::AddToCache(MakeCloudMail("a new spam text for the cache"));
    NativeQPVFilter::ClearCache();
    NativeQPVFilter::ClearIPCache();
    EXPECT_EQ(NativeQPVFilter::GetCacheCount(), 1u);

    // Switched on again, the entries kept are still there.
    Config::Set("qpv_use_cache", "1");
    Config::Set("qpv_use_ip_cache", "1");
    NativeQPVFilter again(nullptr);
    EXPECT_TRUE(NativeQPVFilter::FindInCache(MakeCloudMail(kOffer)));
    EXPECT_TRUE(NativeQPVFilter::FindIPInCache(MakeCloudMail(kOffer, 0x0700000a)));
    NativeQPVFilter::ClearCache();
    NativeQPVFilter::ClearIPCache();
    EXPECT_FALSE(NativeQPVFilter::FindInCache(MakeCloudMail(kOffer)));
    EXPECT_FALSE(NativeQPVFilter::FindIPInCache(MakeCloudMail(kOffer, 0x0700000a)));
}

TEST_F(NativeQPVFilterTest, ATrimPassRemovesTheFiveHundredOldestEntries)
{
    constexpr int kMaximum = 1000;
    Config::Set("qpv_max_cache_size", std::to_string(kMaximum));
    NativeQPVFilter filter(nullptr);
    std::vector<Pointer<Email>> mails;
    for (int index = 0; index <= kMaximum; ++index) {
        mails.push_back(
            MakeCloudMail("Unique offer number " + std::to_string(index * 7919) + " for item " + std::to_string(index)));
        NativeQPVFilter::AddToCache(mails.back());
    }
    ASSERT_EQ(NativeQPVFilter::GetCacheCount(), static_cast<uint32_t>(kMaximum + 1));
    filter.TrimCache();
    EXPECT_EQ(NativeQPVFilter::GetCacheCount(), static_cast<uint32_t>(kMaximum + 1 - NativeQPVFilter::kTrimBatch));
    filter.TrimCache();  // within the maximum now: nothing more goes
    EXPECT_EQ(NativeQPVFilter::GetCacheCount(), static_cast<uint32_t>(kMaximum + 1 - NativeQPVFilter::kTrimBatch));
}

TEST_F(NativeQPVFilterTest, ACacheIdAtTheLimitEmptiesBothCachesAndIdsStartAgain)
{
    NativeQPVFilter filter(nullptr);
    NativeQPVFilter::SetCacheCounter(NativeQPVFilter::kMaxCacheId - 1);
    const Pointer<Email> last = MakeCloudMail(kOffer);
    NativeQPVFilter::AddToCache(last);
    EXPECT_EQ(NativeQPVFilter::GetCacheCounter(), NativeQPVFilter::kMaxCacheId);
    filter.TrimCache();
    EXPECT_EQ(NativeQPVFilter::GetCacheCount(), 0u);
    EXPECT_FALSE(NativeQPVFilter::FindInCache(last));
    NativeQPVFilter::AddToCache(MakeCloudMail("the first entry after the wrap"));
    EXPECT_EQ(NativeQPVFilter::GetCacheCounter(), 1);
}

TEST_F(NativeQPVFilterTest, AServiceSpamVerdictIsLearntAndTheMailIsNotUploaded)
{
    NativeQPVSocket socket;
    NativeQPVFilter filter(&socket);
    const Pointer<Email> mail = MakeCloudMail(kOffer, 0x0900000a);
    m_service.MarkSpam(mail->GetMd5());
    mail->SetCheckUpload(true, true);
    socket.Connect();
    filter.Filter(mail);
    EXPECT_TRUE(mail->IsKnownSpam());
    EXPECT_EQ(mail->GetQuarantinedBy(), NativeQPVFilter::kQuarantinedByCloud);
    EXPECT_EQ(m_service.Checks().size(), 1u);
    EXPECT_THAT(m_service.Uploads(), IsEmpty());
    EXPECT_TRUE(NativeQPVFilter::FindInCache(MakeCloudMail(kOffer)));
    EXPECT_TRUE(NativeQPVFilter::FindIPInCache(MakeCloudMail("other", 0x0900000a)));

    // Known now: the next copy is answered from the cache.
    const Pointer<Email> copy = MakeCloudMail(kOffer);
    filter.Filter(copy);
    EXPECT_TRUE(copy->IsKnownSpam());
    EXPECT_EQ(m_service.Checks().size(), 1u);
}

TEST_F(NativeQPVFilterTest, TimedModeAsksTheServiceEvenForACachedMail)
{
    Config::Set("qpv_use_timed", "1");
    NativeQPVSocket socket;
    NativeQPVFilter filter(&socket);
    NativeQPVFilter::AddToCache(MakeCloudMail(kOffer));
    const Pointer<Email> mail = MakeCloudMail(kOffer);
    socket.Connect();
    filter.Filter(mail);
    EXPECT_EQ(m_service.Checks().size(), 1u);
    EXPECT_FALSE(mail->IsKnownSpam());
}

TEST_F(NativeQPVFilterTest, AnUploadIsSentUploadCountTimes)
{
    struct Case {
        const char* count;
        size_t uploads;
    };
    for (const Case& c : {Case{"3", 3}, Case{"0", 0}}) {
        SCOPED_TRACE(c.count);
        FakeCloudServer service;
        Config::Set("qpv_port", service.PortText());
        Config::Set("qpv_uploadcount", c.count);
        NativeQPVSocket socket;
        NativeQPVFilter filter(&socket);
        const Pointer<Email> mail = MakeCloudMail(kOffer);
        mail->SetCheckUpload(false, true);
        socket.Connect();
        filter.Filter(mail);
        EXPECT_TRUE(service.WaitForUploadedMails(c.uploads, testsupport::kHangGuardMs));
        const auto uploaded = service.UploadedMails();
        ASSERT_EQ(uploaded.size(), c.uploads);
        std::string lines;
        for (const std::string& line : mail->GetAnonymisedLines()) {
            lines += (lines.empty() ? "" : "\n") + line;
        }
        for (const std::string& text : uploaded) {
            EXPECT_EQ(text, lines);
        }
        EXPECT_THAT(service.Checks(), IsEmpty());
    }
}

TEST_F(NativeQPVFilterTest, NoReplyClosesTheSocketAndARefusedUploadOnlyEndsTheUploads)
{
    NativeQPVSocket socket;
    NativeQPVFilter filter(&socket);
    m_service.SetUploadCode("");
    const Pointer<Email> mail = MakeCloudMail(kOffer);
    mail->SetCheckUpload(false, true);
    socket.Connect();
    filter.Filter(mail);
    EXPECT_FALSE(socket.HasHandle());
    socket.Connect();
    EXPECT_EQ(m_service.LoginCount(), 2);

    Config::Set("qpv_uploadcount", "3");
    NativeQPVFilter refused(&socket);
    m_service.SetUploadCode("409");
    const Pointer<Email> duplicate = MakeCloudMail(kOffer);
    duplicate->SetCheckUpload(false, true);
    refused.Filter(duplicate);
    EXPECT_EQ(m_service.Uploads().size(), 2u);  // the one that closed, then one refused
    EXPECT_TRUE(socket.HasHandle());
}

}  // namespace
