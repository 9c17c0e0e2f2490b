// The group commit of the mail rows: writes that wait together share one
// transaction, each caller returns once its own row is durable, and a
// batch that fails half way fails exactly its own writes.

#include "database/DeliveredTable.h"
#include "database/GrayListingTable.h"
#include "database/GroupCommit.h"
#include "database/QuarantinedTable.h"
#include "database/SQLiteException.h"
#include "database/TrackTable.h"
#include "framework/SystemStatus.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

// A hang guard only: every wait below normally ends at once.
constexpr auto kHang = testsupport::kHangGuard;

void WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kHang;
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "hang";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Holds the first batch open before its commit until `writers` more writes
// wait behind it, so they form the next batch in the order they came; the
// sizes of all batches are kept. Optionally fails one batch's commit.
class BatchGate {
public:
    BatchGate(GroupCommit& commit, size_t writers, int failingBatch = 0)
        : m_commit(commit), m_writers(writers), m_failingBatch(failingBatch)
    {
        m_commit.SetBeforeCommit([this](size_t size) {
            m_sizes.push_back(size);
            if (m_sizes.size() == 1) {
                m_held.set_value();
                WaitUntil([this] { return m_commit.Waiting() == m_writers; });
            }
            if (static_cast<int>(m_sizes.size()) == m_failingBatch) {
                throw SQLiteException("injected commit failure");
            }
        });
    }
    ~BatchGate() { m_commit.SetBeforeCommit(nullptr); }

    BatchGate(const BatchGate&) = delete;
    BatchGate& operator=(const BatchGate&) = delete;

    // Returns once the first batch is held.
    void WaitHeld() { ASSERT_EQ(m_held.get_future().wait_for(kHang), std::future_status::ready); }
    // Batch sizes so far; read once the writers have returned.
    const std::vector<size_t>& Sizes() const { return m_sizes; }

private:
    GroupCommit& m_commit;
    size_t m_writers;
    int m_failingBatch;
    std::promise<void> m_held;
    std::vector<size_t> m_sizes;  // written by the batch runner only
};

MailParts Subject(const std::string& subject)
{
    MailParts parts;
    parts.subject = subject;
    return parts;
}

// One session's mail row: a quarantined mail, or a tracking row.
struct SessionWrite {
    std::string subject;
    bool quarantine;
};

// Answers what the session would: false when its row was reported lost.
bool Write(const SessionWrite& write)
{
    const Pointer<Email> mail = MakeMail(Subject(write.subject));
    if (write.quarantine) {
        return QuarantinedTable("").Add(mail);
    }
    mail->SetStatus(Email::kStatusDelivered);
    TrackTable("").Add(mail);
    return true;
}

std::vector<std::string> StoredSubjects()
{
    return QueryRows("select email_subject from quarantined union all select email_subject from track;");
}

}  // namespace

TEST(GroupCommitTest, WritesThatWaitTogetherShareABatchAndEachReturnsDurable)
{
    testsupport::TempDir dir;
    const std::string file = dir.File("batch.db");
    SqlConnectionSlot slot{nullptr};
    SqlLite setup;
    setup.Open(file, &slot);
    setup.Execute("create table rows (v text);");

    constexpr size_t kWriters = 6;
    GroupCommit commit;
    BatchGate gate(commit, kWriters);
    const auto insert = [&](const std::string& value) {
        commit.Write(file, [&](SqlLite& db) {
            db.Prepare("insert into rows (v) values (?)");
            db.BindText(1, value);
            db.Step();
        });
        // Seen from a connection of its own, as after a restart.
        sqlite3* reader = nullptr;
        sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(reader, "select count(*) from rows where v = ?", -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        const bool found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
        sqlite3_finalize(statement);
        sqlite3_close(reader);
        return found;
    };

    std::vector<std::future<bool>> writers;
    writers.push_back(std::async(std::launch::async, insert, "first"));
    gate.WaitHeld();
    for (size_t i = 0; i < kWriters; ++i) {
        writers.push_back(std::async(std::launch::async, insert, "next " + std::to_string(i)));
    }
    for (auto& writer : writers) {
        EXPECT_TRUE(writer.get()) << "a write returned before its row was committed";
    }
    EXPECT_THAT(gate.Sizes(), ElementsAre(1u, kWriters));
    commit.Close();
    setup.Close();
}

// A write made alone keeps its place in line but shares no batch: the
// writes before it commit without it, those behind it wait for it once and
// then share a batch, and its failed commit fails nothing of theirs.
TEST(GroupCommitTest, AWriteMadeAloneIsATransactionOfItsOwn)
{
    struct Case {
        const char* name;
        int failingBatch;
    };
    const Case cases[] = {{"committed", 0}, {"its commit fails", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string file = dir.File("alone.db");
        SqlConnectionSlot slot{nullptr};
        SqlLite setup;
        setup.Open(file, &slot);
        setup.Execute("create table rows (v text);");
        struct Queued {
            const char* value;
            bool alone;
        };
        const std::vector<Queued> line = {{"before", false}, {"alone", true}, {"after 1", false}, {"after 2", false}};
        GroupCommit commit;
        {
            BatchGate gate(commit, line.size(), c.failingBatch);
            const auto insert = [&](const Queued& write) {
                const GroupCommit::Statements statements = [&](SqlLite& db) {
                    db.Prepare("insert into rows (v) values (?)");
                    const std::string value = write.value;
                    db.BindText(1, value);
                    db.Step();
                };
                try {
                    write.alone ? commit.WriteAlone(file, statements) : commit.Write(file, statements);
                } catch (const SQLiteException&) {
                    return false;
                }
                return true;
            };
            auto first = std::async(std::launch::async, insert, Queued{"first", false});
            gate.WaitHeld();
            std::vector<std::future<bool>> writers;
            for (size_t i = 0; i < line.size(); ++i) {
                writers.push_back(std::async(std::launch::async, insert, line[i]));
                if (i + 1 < line.size()) {
                    WaitUntil([&] { return commit.Waiting() == i + 1; });
                }
            }
            EXPECT_TRUE(first.get());
            for (size_t i = 0; i < line.size(); ++i) {
                EXPECT_EQ(writers[i].get(), !(line[i].alone && c.failingBatch != 0)) << line[i].value;
            }
            EXPECT_THAT(gate.Sizes(), ElementsAre(1u, 1u, 1u, 2u));
        }
        SqlRows rows;
        setup.RunQuery(rows, "select group_concat(v, ',') from (select v from rows order by rowid);");
        EXPECT_EQ(rows.front().front().second,
                  c.failingBatch != 0 ? "first,before,after 1,after 2" : "first,before,alone,after 1,after 2");
        commit.Close();
        setup.Close();
    }
}

TEST(GroupCommitTest, ReadsDoNotWaitForAnOpenBatch)
{
    TestDatabase database;
    BatchGate gate(ZarnDatabase::MailWrites(), 1);
    auto held = std::async(std::launch::async, Write, SessionWrite{"held", false});
    gate.WaitHeld();
    // The batch holds the write lock and has not committed: the reads on
    // the shared connection answer at once, without its row.
    EXPECT_EQ(TrackTable("[$EmailSubject]").Current(50), "");
    EXPECT_THAT(QueryRows("select count(*) from track;"), ElementsAre("0"));
    auto next = std::async(std::launch::async, Write, SessionWrite{"next", false});
    EXPECT_TRUE(held.get());
    EXPECT_TRUE(next.get());
    EXPECT_THAT(QueryRows("select email_subject from track order by track_id;"), ElementsAre("held", "next"));
}

// A batch of four sessions fails half way, at its third write; the batches
// before and after it are kept whole.
TEST(GroupCommitTest, ABatchThatFailsHalfWayFailsExactlyItsOwnWrites)
{
    struct Case {
        const char* name;
        const char* raise;  // the trigger's failure on the third write, or none
        bool failCommit;
        std::vector<std::string> keptOfBatch;
    };
    const Case cases[] = {
        {"a write that ends the transaction", "ROLLBACK", false, {}},
        {"a failed commit", nullptr, true, {}},
        {"a write that fails alone", "ABORT", false, {"second", "third", "fifth"}},
    };
    const std::vector<SessionWrite> batch = {
        {"second", true}, {"third", false}, {"boom", true}, {"fifth", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database;
        if (c.raise != nullptr) {
            for (const char* table : {"quarantined", "track"}) {
                ZarnDatabase().Execute(std::string("create trigger fail_") + table + " before insert on " + table +
                                       " when new.email_subject = 'boom' begin select raise(" + c.raise +
                                       ", 'injected write failure'); end;");
            }
        }
        {
            BatchGate gate(ZarnDatabase::MailWrites(), batch.size(), c.failCommit ? 2 : 0);
            auto first = std::async(std::launch::async, Write, SessionWrite{"first", true});
            gate.WaitHeld();
            std::vector<std::future<bool>> sessions;
            for (size_t i = 0; i < batch.size(); ++i) {
                sessions.push_back(std::async(std::launch::async, Write, batch[i]));
                // In line, in order. The last one lets the gate go, and the
                // batch may already have taken every waiter when we look.
                if (i + 1 < batch.size()) {
                    WaitUntil([&] { return ZarnDatabase::MailWrites().Waiting() == i + 1; });
                }
            }
            EXPECT_TRUE(first.get());
            for (size_t i = 0; i < batch.size(); ++i) {
                const bool kept = std::find(c.keptOfBatch.begin(), c.keptOfBatch.end(), batch[i].subject) !=
                                  c.keptOfBatch.end();
                if (batch[i].quarantine) {
                    EXPECT_EQ(sessions[i].get(), kept) << batch[i].subject;
                } else {
                    sessions[i].get();
                }
            }
            EXPECT_TRUE(Write({"last", false}));
            EXPECT_THAT(gate.Sizes(), ElementsAre(1u, batch.size(), 1u));
        }

        std::vector<std::string> expected = {"first", "last"};
        expected.insert(expected.end(), c.keptOfBatch.begin(), c.keptOfBatch.end());
        EXPECT_THAT(StoredSubjects(), UnorderedElementsAreArray(expected));
        // Each lost tracking row is logged at Error; the board shows the
        // rows are written again once the last one was.
        const size_t lostTracking = c.keptOfBatch.empty() ? 2 : 0;
        size_t errors = 0;
        for (const std::string& line : database.LogLines()) {
            if (line.find("Error: TrackTable::Add - failed - Email ID(") != std::string::npos) {
                ++errors;
                EXPECT_THAT(line, HasSubstr(c.failCommit ? "injected commit failure" : "injected write failure"));
            }
        }
        EXPECT_EQ(errors, lostTracking);
        std::string board;
        GetSystemStatus(board);
        if (lostTracking > 0) {
            EXPECT_EQ(board, " Tracking rows are written again");
        }
    }
}

// Sessions on many threads store every kind of mail row at once while
// others read: each write lands exactly once, and each delivered id leads
// back to its own mail even when its batch held others.
TEST(GroupCommitTest, ConcurrentSessionsStoreEveryRowOnceAndKeepTheirOwnIds)
{
    TestDatabase database;
    constexpr int kThreads = 8;
    constexpr int kMails = 12;
    std::atomic<bool> writing{true};
    std::vector<std::vector<std::pair<std::string, std::string>>> delivered(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kMails; ++n) {
                const std::string subject = "t" + std::to_string(t) + " m" + std::to_string(n);
                const Pointer<Email> mail = MakeMail(Subject(subject));
                mail->SetStatus(Email::kStatusDelivered);
                switch (n % 3) {
                case 0: EXPECT_TRUE(QuarantinedTable("").Add(mail)); break;
                case 1: EXPECT_EQ(GrayListingTable("").Add(mail), GrayListingTable::AddResult::kStored); break;
                default: delivered[t].emplace_back(DeliveredTable().Add(mail), subject); break;
                }
                TrackTable("").Add(mail);
            }
        });
    }
    std::thread reader([&] {
        while (writing) {
            EXPECT_NE(TrackTable("[$EmailSubject]").Current(20), " ");
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    writing = false;
    reader.join();

    const int perKind = kThreads * kMails / 3;
    EXPECT_THAT(QueryRows("select count(*) from track;"), ElementsAre(std::to_string(kThreads * kMails)));
    EXPECT_THAT(QueryRows("select count(distinct email_subject) from track;"),
                ElementsAre(std::to_string(kThreads * kMails)));
    EXPECT_THAT(QueryRows("select count(*) from quarantined;"), ElementsAre(std::to_string(perKind)));
    EXPECT_THAT(QueryRows("select count(*) from gray_listing;"), ElementsAre(std::to_string(perKind)));
    for (const auto& rows : delivered) {
        for (const auto& [id, subject] : rows) {
            ASSERT_FALSE(id.empty()) << subject;
            EXPECT_THAT(QueryRows("select email_subject from delivered where delivered_id = " + id + ";"),
                        ElementsAre(subject));
        }
    }
}
