// The rows whose age is measured (housekeeping's purges, the grey-listing
// window, the corpus's oldest first) carry the time of the process's clock,
// the clock those ages are measured on, in the text SQLite itself writes.

#include "database/BayesianTable.h"
#include "database/DeliveredTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/TrackTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/HeldClock.h"

#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using testing::ElementsAre;
using testsupport::HeldClock;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

Pointer<Email> MailAbout(const std::string& subject, int status)
{
    MailParts parts;
    parts.subject = subject;
    Pointer<Email> mail = MakeMail(parts);
    mail->SetStatus(status);
    mail->SetQuarantinedBy(3);
    return mail;
}

}  // namespace

TEST(RowTimeTest, EveryRowWhoseAgeIsMeasuredCarriesTheHeldClocksTime)
{
    struct Case {
        const char* table;
        std::function<void()> store;
    };
    const Case cases[] = {
        {"quarantined", [] { EXPECT_TRUE(QuarantinedTable("").Add(MailAbout("held", Email::kStatusQuarantined))); }},
        {"gray_listing",
         [] {
             EXPECT_EQ(GrayListingTable("").Add(MailAbout("waiting", Email::kStatusGraylisted)),
                       GrayListingTable::AddResult::kStored);
         }},
        {"track", [] { TrackTable("").Add(MailAbout("tracked", Email::kStatusDelivered)); }},
        {"delivered", [] { EXPECT_NE(DeliveredTable().Add(MailAbout("delivered", Email::kStatusDelivered)), ""); }},
        {"bayesian",
         [] {
             EXPECT_NE(BayesianTable().Add(MailAbout("learnt", Email::kStatusDelivered), BayesianTable::kGood), "");
         }},
        {"gray_listing_friends", [] { GrayListingFriendsTable().New("friend@example.com"); }},
    };
    TestDatabase database;
    HeldClock clock;
    // Moved once: the rows follow the held clock, not only where it started.
    clock.Advance(std::chrono::hours(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        c.store();
        EXPECT_THAT(QueryRows(std::string("select created_date from ") + c.table), ElementsAre("2024-06-12 12:30:00"));
    }
}
