// One thread writes a list while several threads match against it, as web
// pages and SMTP sessions do. Every lookup must see a whole list (the
// entries that were never touched are always found), and a write that has
// returned must be seen by every lookup that starts after it.

#include "database/DatabaseSchema.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/SQLiteException.h"
#include "database/TrustedIPTable.h"
#include "database/WhiteListingTable.h"
#include "framework/Logger.h"
#include "tests/database/TestDatabase.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

constexpr int kReaders = 6;
constexpr int kWrites = 150;

// Runs write(i) for i in [0, kWrites) on one thread, publishing i after each
// write has returned, while kReaders threads call read(lastPublished) until
// the writer is done. read answers false on a wrong answer.
template <class Write, class Read>
void WriteWhileReading(Write write, Read read)
{
    std::atomic<int> published{-1};
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                try {
                    if (!read(published.load())) {
                        ++failures;
                    }
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    ++failures;
                }
                ++reads;
            }
        });
    }
    for (int i = 0; i < kWrites; ++i) {
        write(i);
        published = i;
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, kReaders);
}

std::string Sender(int i)
{
    return "writer" + std::to_string(i) + "@example.org";
}

uint32_t Address(const std::string& dotted)
{
    in_addr parsed{};
    inet_aton(dotted.c_str(), &parsed);
    return parsed.s_addr;
}

std::string ClientAddress(int i)
{
    return "10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
}

int FirstId(const std::string& sql)
{
    return std::stoi(QueryRows(sql).front());
}

}  // namespace

TEST(ListConcurrencyTest, AddressListLookupsDuringWrites)
{
    TestDatabase database(fwk::kLogWarning);
    WhiteListingTable().New("always@example.org");
    const int always = FirstId("select white_id from white_listing where value = 'always@example.org'");
    WriteWhileReading(
        [](int i) {
            WhiteListingTable table;
            table.New(Sender(i));
            if (i % 3 == 0) {
                table.Delete(FirstId("select white_id from white_listing where value = '" + Sender(i) + "'"));
            }
        },
        [always](int last) {
            WhiteListingTable table;
            if (table.Search("From: always@example.org") != always) {
                return false;
            }
            // The writer deletes every third value right after adding it.
            return last < 0 || (table.Search(Sender(last)) != 0) == (last % 3 != 0);
        });
}

TEST(ListConcurrencyTest, IPListMatchesDuringWritesAndListings)
{
    TestDatabase database(fwk::kLogWarning);
    TrustedIPTable().New("192.168.0.0/16", "office");
    const int office = FirstId("select trusted_ip_id from trusted_ip where ip = '192.168.0.0/16'");
    std::atomic<bool> stop{false};
    std::thread page([&] {
        while (!stop) {
            const std::string rows = TrustedIPTable("[$IP] ").Search();
            EXPECT_NE(rows.find("192.168.0.0/16"), std::string::npos);
        }
    });
    WriteWhileReading([](int i) { TrustedIPTable().New(ClientAddress(i), "client " + std::to_string(i)); },
                      [office](int last) {
                          TrustedIPTable table;
                          if (table.Match(Address("192.168.4.5")) != office) {
                              return false;
                          }
                          return last < 0 || table.Match(Address(ClientAddress(last))) != 0;
                      });
    stop = true;
    page.join();
}

TEST(ListConcurrencyTest, CustomFilterSearchesDuringWrites)
{
    TestDatabase database(fwk::kLogWarning);
    constexpr int kBody = static_cast<int>(FilterField::kBody);
    constexpr int kText = static_cast<int>(FilterSearch::kText);
    FilterBlackListingTable().New(kBody, kText, "steady", "casino");
    FilterBlackListingTable().New(kBody, kText, "moving", "moving-0;");
    const int steady = FirstId("select filter_black_id from filter_black_listing where description = 'steady'");
    const int moving = FirstId("select filter_black_id from filter_black_listing where description = 'moving'");
    const auto body = [](std::string text) {
        return FilterFields([text](FilterFields::Text) { return text; });
    };
    WriteWhileReading(
        [moving](int i) {
            FilterBlackListingTable table;
            table.New(kBody, kText, "rule " + std::to_string(i), "token-" + std::to_string(i) + ";");
            table.Update(kBody, kText, "moving", "moving-" + std::to_string(i) + ";", moving);
        },
        [&](int last) {
            std::string result;
            FilterFields casino = body("win at the casino");
            if (FilterBlackListingTable().Search(casino, result) != steady || result != "steady") {
                return false;
            }
            if (last < 0) {
                return true;
            }
            FilterFields token = body("token-" + std::to_string(last) + ";");
            return FilterBlackListingTable().Search(token, result) != 0 && result == "rule " + std::to_string(last);
        });
}

TEST(ListConcurrencyTest, DomainLookupsDuringWrites)
{
    TestDatabase database(fwk::kLogWarning);
    DomainTable().New("example.org");
    const int id = FirstId("select domain_id from domains where domain = 'example.org'");
    WriteWhileReading([](int i) { DomainTable().New("d" + std::to_string(i) + ".example.net"); },
                      [id](int last) {
                          DomainTable table;
                          return table.Find("example.org") == id &&
                                 (last < 0 || table.Find("d" + std::to_string(last) + ".example.net") != 0);
                      });
}

// Friends objects serialise all friends work; sessions that search and add
// at once must neither deadlock nor lose a friend.
TEST(ListConcurrencyTest, FriendsSearchAndAddFromManySessions)
{
    TestDatabase database(fwk::kLogWarning);
    constexpr int kSessions = 6;
    constexpr int kPerSession = 40;
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s) {
        sessions.emplace_back([s] {
            for (int i = 0; i < kPerSession; ++i) {
                const std::string sender = "s" + std::to_string(s) + "-" + std::to_string(i) + "@example.org";
                GrayListingFriendsTable friends;
                EXPECT_EQ(friends.Search(sender), 0);
                friends.New(sender);
                EXPECT_NE(friends.Search(sender), 0);
            }
        });
    }
    for (std::thread& session : sessions) {
        session.join();
    }
    EXPECT_EQ(QueryRows("select count(*) from gray_listing_friends").front(), std::to_string(kSessions * kPerSession));
}
