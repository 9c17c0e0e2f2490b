// The pipeline's cloud steps in this process, on a real database and with
// no cloud worker: a mail the verdict cache knows, with the check on or
// off and duplicates kept or not, and a sender address the cloud called
// spam before, whose spam is queued for upload.

#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "database/ZarnDatabase.h"
#include "engine/FilterQueue.h"
#include "engine/MilterContext.h"
#include "engine/NativeQPVFilter.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testsupport::QueryRows;

constexpr const char* kClient = "203.0.113.7";

uint32_t ClientAddress()
{
    in_addr address{};
    inet_pton(AF_INET, kClient, &address);
    return address.s_addr;
}

struct Judged {
    MilterResult result;
    bool spam = false;
    std::string reason;
    Pointer<Email> mail;
};

Judged Judge(const std::string& from)
{
    MilterContext context;
    context.SetClientIP(ClientAddress());
    context.NewEmail();
    context.SetMailFrom("<" + from + ">");
    context.AddRecipient("<rcpt@local.test>");
    context.AppendHeader("From: " + from + "\r\nSubject: warehouse sale\r\n\r\n");
    context.SetSubject("warehouse sale");
    context.AppendBody("Our warehouse sale starts today with large discounts on garden furniture.\r\n");
    const Verdict verdict = context.ProcessEmail();
    Judged judged;
    judged.result = verdict.result;
    judged.spam = verdict.spam;
    judged.reason = verdict.reason;
    judged.mail = context.GetEmail();
    return judged;
}

class CloudPipelineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ConfigureTable().Update("gray_listing", "0")); }

    testsupport::TestDatabase m_database;
};

TEST_F(CloudPipelineTest, AMailTheCacheKnowsIsSpamAndStoredAsTheDuplicateRuleSays)
{
    struct Case {
        const char* useQpv;
        const char* addDuplicates;
        const char* quarantined;
    };
    const Case cases[] = {{"0", "0", "1"}, {"1", "0", "0"}, {"1", "1", "1"}};
    // Learnt once: the cache holds what the service called spam.
    NativeQPVFilter::AddToCache(Judge("shop@outside.example").mail);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("use_qpv ") + c.useQpv + ", add_duplicates " + c.addDuplicates);
        Config::Set("use_qpv", c.useQpv);
        Config::Set("add_duplicates", c.addDuplicates);
        ZarnDatabase().Execute("delete from quarantined;");
        const Judged judged = Judge("shop@outside.example");
        EXPECT_EQ(judged.result, MilterResult::kDiscard);
        EXPECT_TRUE(judged.spam);
        EXPECT_EQ(judged.reason, "Vantrel cache");
        EXPECT_THAT(QueryRows("select count(*) from quarantined where quarantined_by_id = 1;"),
                    ElementsAre(c.quarantined));
    }
    EXPECT_EQ(FilterQueue.Size(), 0u);
}

TEST_F(CloudPipelineTest, SpamFromAnAddressTheCloudCalledSpamIsQueuedForUpload)
{
    Config::Set("qpv_url", "127.0.0.1");
    Config::Set("milter_timeout", "1");  // no worker answers the check
    BlackListingTable().New("*@spam.example");
    const Judged before = Judge("seller@spam.example");
    EXPECT_EQ(before.reason, "Black Listing From (S)");
    ASSERT_EQ(FilterQueue.Size(), 1u);  // only the check: the address was not known yet
    (void)FilterQueue.Pop(1);

    {
        NativeQPVFilter filter(nullptr);  // a worker's filter switches the address cache on
        NativeQPVFilter::AddIPToCache(before.mail);
    }
    const Judged judged = Judge("seller@spam.example");
    EXPECT_EQ(judged.result, MilterResult::kDiscard);
    EXPECT_EQ(judged.reason, "Black Listing From (S)");
    ASSERT_EQ(FilterQueue.Size(), 2u);  // the check, then the upload of the same mail
    (void)FilterQueue.Pop(1);
    const Pointer<Email> upload = FilterQueue.Pop(1);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload.Get(), judged.mail.Get());
    EXPECT_TRUE(upload->IsUploadRequested());
    EXPECT_FALSE(upload->IsCheckRequested());
}

}  // namespace
