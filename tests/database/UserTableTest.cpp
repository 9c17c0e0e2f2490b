/*
 * Checks the accounts of UserTable: adding, editing, deleting and logging in, the cached list of
 * users, and the digest queue. UserTable objects share one cache, so a list loaded through one
 * serves the others until a write by New, Update, Delete or the hashing of a clear password makes
 * it stale. SQL sent through Execute goes past that cache, and the tests use it to plant rows or
 * to break a table. Results are read from GetUsers, from the stored columns with QueryRows, and
 * from the log.
 */
#include "database/PasswordHash.h"
#include "database/SQLiteException.h"
#include "database/UserTable.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/NameKey.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

// The start of the log line for the statement that loads the users. Counting these lines counts
// the loads of the cache, provided the log level includes statements.
constexpr const char* kUserQueryLog = "SqlLite::Execute - SQL::select user_id, user_name";

std::vector<std::string> Names(const UserTable::Users& users)
{
    std::vector<std::string> names;
    for (const auto& user : users) {
        names.push_back(user->GetName());
    }
    return names;
}

// Compares with the stored name exactly, so a name that was given with blanks around it must be
// looked up in its trimmed form. Gives null when nobody matches.
Pointer<UserItem> FindUser(const std::string& name)
{
    for (const auto& user : UserTable().GetUsers()) {
        if (user->GetName() == name) {
            return user;
        }
    }
    return nullptr;
}

// Gives 0 for a name nobody has, so look an id up before a test renames or deletes the user.
int IdOf(const std::string& name)
{
    const Pointer<UserItem> user = FindUser(name);
    return user ? user->GetUserId() : 0;
}

std::string StoredPassword(const std::string& name)
{
    const auto rows = QueryRows("select user_password from user where user_name = " + SqlLite::Quote(name));
    return rows.empty() ? "<none>" : rows.front();
}

long CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&part](const std::string& line) { return line.find(part) != std::string::npos; });
}

}  // namespace

TEST(UserTableTest, NewUsersAreListedByNameWithHashedPasswords)
{
    TestDatabase database;
    UserTable table;
    // Added out of order, so that the sorted list below cannot come from the order of adding.
    ASSERT_TRUE(table.New("bob", "pw-bob", "bob@example.org", "bob@example.org", "1"));
    ASSERT_TRUE(table.New("Adam", "pw-adam", "adam@example.org", "adam@example.org\nadam@example.net", "0"));
    ASSERT_TRUE(table.New("anna", "pw-anna", "", "", "1"));

    const UserTable::Users users = table.GetUsers();
    EXPECT_THAT(Names(users), ElementsAre("Adam", "anna", "bob")) << "byte order, capitals first";
    const UserItem& adam = *users[0];
    // A record from the user list belongs to no digest queue entry, so its queue id is 0.
    EXPECT_EQ(adam.GetQueueId(), 0);
    EXPECT_GT(adam.GetUserId(), 0);
    EXPECT_EQ(adam.GetEmail(), "adam@example.org");
    EXPECT_EQ(adam.GetAlias(), "adam@example.org\nadam@example.net");
    EXPECT_EQ(adam.GetActive(), "0");
    EXPECT_FALSE(adam.IsActive());
    EXPECT_TRUE(users[2]->IsActive());

    for (const auto& user : users) {
        EXPECT_TRUE(PasswordHash::IsHashed(user->GetPassword())) << user->GetName();
        EXPECT_EQ(StoredPassword(user->GetName()), user->GetPassword());
    }
    EXPECT_EQ(PasswordHash::Check("pw-bob", users[2]->GetPassword()), PasswordHash::Result::kRight);
    // New takes no group, and all three users end up in group 2.
    EXPECT_THAT(QueryRows("select distinct user_group_id from user"), ElementsAre("2"));
}

TEST(UserTableTest, ValuesAreStoredExactlyAsGiven)
{
    TestDatabase database;
    UserTable table;
    // Each value would break a different shortcut: a lone quote ends an SQL literal, the second
    // one also carries a statement, "%s" would be taken up by a format call, and line breaks might
    // be normalised.
    const std::string values[] = {"o'brien", "'); drop table user; --", "100% %s %n", "x\ny\r\nz"};
    for (const std::string& value : values) {
        // A name may hold no line break: that value goes into the other fields.
        const std::string name = value.find('\n') == std::string::npos ? value : "lines";
        ASSERT_TRUE(table.New(name, value, value, value, "1")) << value;
        const Pointer<UserItem> user = FindUser(name);
        ASSERT_TRUE(user) << value;
        EXPECT_EQ(user->GetEmail(), value);
        EXPECT_EQ(user->GetAlias(), value);
        // The value is the password as well, so hashing and checking must both take it unchanged.
        EXPECT_TRUE(table.Authenticate(name, value)) << value;
    }
    // Three values serve as their own names and the fourth is stored as "lines", which makes four
    // rows. The count also shows that the table was not dropped.
    EXPECT_THAT(QueryRows("select count(*) from user"), ElementsAre("4"));
}

TEST(UserTableTest, FailedNewIsReportedAndChangesNothing)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("carol", "first-secret", "carol@example.org", "carol@example.org", "1"));
    const UserTable::Users before = table.GetUsers();

    // The trigger lets New pass its own checks and fail in the insert itself, while the table can
    // still be read.
    table.Execute("create trigger broken before insert on user begin select raise(abort, 'disk full'); end;");
    EXPECT_FALSE(table.New("dora", "second-secret", "other@example.org", "other@example.org", "1"));
    const UserTable::Users after = table.GetUsers();
    ASSERT_EQ(after.size(), 1u);
    // Compares pointers, not contents: a reload would have made a new record for the same user.
    EXPECT_EQ(after[0], before[0]) << "the cache was not reloaded";
    EXPECT_TRUE(table.Authenticate("carol", "first-secret"));
    EXPECT_FALSE(table.Authenticate("dora", "second-secret"));

    const auto lines = database.LogLines();
    // 19 is SQLITE_CONSTRAINT, the code SQLite gives when a trigger calls raise(abort); the
    // trigger's text follows as the message.
    EXPECT_THAT(lines, Contains(HasSubstr("Error: UserTable::New - failed - SQLite Error: sqlite3_exec returned "
                                          "error code: 19 error message: disk full")));
    // Searches the whole log file, because the password was part of the call that failed.
    EXPECT_EQ(testsupport::ReadFile(fwk::LogFile::GetFileName()).find("second-secret"), std::string::npos);
}

TEST(UserTableTest, UpdateRewritesTheUserAndItsPassword)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("dave", "old-secret", "dave@example.org", "dave@example.org", "1"));
    ASSERT_TRUE(table.New("erin", "erin-secret", "erin@example.org", "erin@example.org", "1"));
    // Fetched before the rename; afterwards IdOf("dave") would give 0.
    const int dave = IdOf("dave");

    ASSERT_TRUE(table.Update(dave, "david", "new-secret", "david@example.org", "david@example.org\nd@example.org",
                             "0"));
    const Pointer<UserItem> david = FindUser("david");
    ASSERT_TRUE(david);
    EXPECT_EQ(david->GetUserId(), dave);
    EXPECT_EQ(david->GetEmail(), "david@example.org");
    EXPECT_EQ(david->GetAlias(), "david@example.org\nd@example.org");
    EXPECT_EQ(david->GetActive(), "0");
    EXPECT_FALSE(FindUser("dave"));
    EXPECT_EQ(PasswordHash::Check("new-secret", david->GetPassword()), PasswordHash::Result::kRight);

    // Writing a record back with its stored password keeps the password.
    ASSERT_TRUE(table.Update(dave, "david", david->GetPassword(), david->GetEmail(), david->GetAlias(), "1"));
    // Had Update hashed the stored hash once more, the password would no longer match.
    EXPECT_TRUE(table.Authenticate("david", "new-secret"));
    EXPECT_FALSE(table.Authenticate("david", "old-secret"));

    // An id that names no user changes nothing, and says so.
    EXPECT_FALSE(table.Update(dave + 100, "ghost", "x", "", "", "1"));
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("david", "erin"));
    // A name another user has is refused; the user's own in another case is not.
    EXPECT_FALSE(table.Update(dave, "Erin ", "x", "", "", "1"));
    // "Erin " is trimmed and compared without case, so it collides with erin although the two
    // texts differ.
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Warning: UserTable::Update - refused: another user's name")));
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("david", "erin"));
    // " David" is trimmed and then matches only this user's own record, so the change of case goes
    // through. std::nullopt leaves the password alone, which a given text would replace.
    EXPECT_TRUE(table.Update(dave, " David", std::nullopt, "", "", "1"));
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("David", "erin"));
    EXPECT_TRUE(table.Authenticate("David", "new-secret")) << "no password given: the stored one stays";
}

// No two accounts may look alike: a name is stored trimmed of white space,
// may hold no control or invisible character, and is compared with the
// administrator's and the other users' names without regard to case.
TEST(UserTableTest, NamesAreTrimmedAndNeverLookLikeAnother)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("mary", "m-secret", "", "", "1"));
    struct Case {
        const char* name;
        const char* stored;  // nullptr: refused
    };
    // New answers false both for a name that matches another after trimming and folding, and for
    // one with a character that is not allowed. Where the character stands matters: tab, carriage
    // return and line feed around "bob" are trimmed away, but a no-break space inside "mary" is
    // refused.
    const Case cases[] = {
        {"admin ", nullptr},
        {" admin", nullptr},
        {"admin\t", nullptr},
        {"ADMIN", nullptr},
        {"\u3000Admin\u00A0", nullptr},  // ideographic and no-break spaces are white space too
        {"admin\u200B", nullptr},        // zero-width space
        {"ad\u00ADmin", nullptr},        // soft hyphen
        {"\u202Enimda", nullptr},        // right-to-left override
        {"mary\uFE0F", nullptr},         // variation selector
        {"ma\u00A0ry", nullptr},         // a no-break space inside
        {"MARY ", nullptr},
        {"ma\x01ry", nullptr},
        {"mar\xC3", nullptr},      // cut UTF-8
        {"m\xC0\xAFry", nullptr},  // overlong UTF-8
        {" \t ", nullptr},
        {"\t bob \r\n", "bob"},
        {"zo\u00EB", "zo\u00EB"},
        {"ann lee", "ann lee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table.New(c.name, "pw", "", "", "1"), c.stored != nullptr);
        if (c.stored != nullptr) {
            EXPECT_TRUE(FindUser(c.stored));
        }
    }
    // Only mary and the three accepted names are there, so a refused New left no row behind.
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("ann lee", "bob", "mary", "zo\u00EB"));
    EXPECT_TRUE(table.HasName(" BOB\t"));
    EXPECT_TRUE(UserTable::IsAdministratorName("\u2003Admin"));
    // The second argument is the user being edited, whose own record is left out of the
    // comparison. That frees "bob" for bob himself, but not for mary.
    EXPECT_EQ(table.CheckName("bob", IdOf("bob")), UserTable::NameCheck::kFree) << "a user keeps his own name";
    EXPECT_EQ(table.CheckName("bob", IdOf("mary")), UserTable::NameCheck::kTaken);
    // Being the user's own name does not help here: a character that is not allowed is refused in
    // any case.
    EXPECT_EQ(table.CheckName("b\u200Bob", IdOf("bob")), UserTable::NameCheck::kUnprintable);
}

TEST(UserTableTest, DeleteRemovesOnlyThatUser)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("frank", "f-secret", "frank@example.org", "frank@example.org", "1"));
    ASSERT_TRUE(table.New("grace", "g-secret", "grace@example.org", "grace@example.org", "1"));
    // Held across the delete on purpose. The cache is replaced afterwards, and this pointer alone
    // must keep the old record alive for the checks below.
    const Pointer<UserItem> held = FindUser("frank");

    EXPECT_TRUE(table.Delete(held->GetUserId()));
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("grace"));
    EXPECT_FALSE(table.Authenticate("frank", "f-secret"));
    EXPECT_EQ(held->GetName(), "frank") << "a record handed out stays valid";

    EXPECT_FALSE(table.Delete(held->GetUserId() + 100)) << "an id of nobody is no success";
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("grace"));
}

TEST(UserTableTest, OnlyActiveUsersWithTheirPasswordAuthenticate)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("heidi", "Secret-1", "heidi@example.org", "heidi@example.org", "1"));
    ASSERT_TRUE(table.New("ivan", "Secret-2", "ivan@example.org", "ivan@example.org", "0"));
    // New accepts "yes" as the active value; it is the login that refuses everything but "1".
    ASSERT_TRUE(table.New("judy", "Secret-3", "judy@example.org", "judy@example.org", "yes"));

    struct Case {
        const char* name;
        const char* password;
        bool accepted;
    };
    // Name and password follow different rules: the name is trimmed and compared without case,
    // while the password must match exactly, so a changed capital or a trailing blank fails. The
    // last case shows that another user's password does not open the account.
    const Case cases[] = {
        {"heidi", "Secret-1", true},
        {"heidi", "secret-1", false},
        // The name as typed finds the account the users page stored.
        {"Heidi", "Secret-1", true},
        {" HEIDI", "Secret-1", true},
        {"h\u0435idi", "Secret-1", false},  // a look-alike is another name
        {"heidi", "Secret-", false},
        {"heidi", "Secret-1 ", false},
        {"heidi", "", false},
        {"", "Secret-1", false},
        {"nobody", "Secret-1", false},
        {"ivan", "Secret-2", false},  // inactive
        {"judy", "Secret-3", false},  // only "1" is active
        {"heidi", "Secret-2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.Authenticate(c.name, c.password), c.accepted) << c.name << " / " << c.password;
    }
}

TEST(UserTableTest, PasswordStoredInClearAuthenticatesOnceAndIsHashed)
{
    // Every statement is logged at this level.
    TestDatabase database(fwk::kLogDebugThread);
    UserTable table;
    // Put in with SQL because New would hash the passwords, and this test needs them in clear.
    table.Execute("insert into user (user_group_id, user_name, user_password, user_email, user_alias, user_active) "
                  "values (2, 'legacy', 'clear-secret', 'legacy@example.org', 'legacy@example.org', '1'), "
                  "(2, 'sleeper', 'sleeper-secret', '', '', '0');");

    EXPECT_FALSE(table.Authenticate("legacy", "wrong-secret"));
    EXPECT_EQ(StoredPassword("legacy"), "clear-secret") << "a wrong password changes nothing";

    EXPECT_TRUE(table.Authenticate("legacy", "clear-secret"));
    const std::string stored = StoredPassword("legacy");
    EXPECT_EQ(PasswordHash::Check("clear-secret", stored), PasswordHash::Result::kRight);
    EXPECT_EQ(FindUser("legacy")->GetPassword(), stored) << "the cache reloads";
    EXPECT_TRUE(table.Authenticate("legacy", "clear-secret"));
    EXPECT_EQ(StoredPassword("legacy"), stored) << "hashed once";

    // An inactive user is refused, but the clear value still leaves the file.
    EXPECT_FALSE(table.Authenticate("sleeper", "sleeper-secret"));
    EXPECT_TRUE(PasswordHash::IsHashed(StoredPassword("sleeper")));

    const std::string log = testsupport::ReadFile(fwk::LogFile::GetFileName());
    // Shows that the statement which stores the hash did reach the log. Without this, the searches
    // below would also succeed on a log that holds no statements.
    EXPECT_NE(log.find("SqlLite::Execute - SQL::update user set user_password"), std::string::npos);
    // "pbkdf2" is searched for as well, because the hash must stay out of the log just as the
    // clear password must.
    for (const char* secret : {"clear-secret", "wrong-secret", "sleeper-secret", "pbkdf2"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST(UserTableTest, GetAliasNeedsTheExactName)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("kim", "k-secret", "kim@example.org", "kim@example.org\nk.lee@example.org", "0"));
    EXPECT_EQ(table.GetAlias("kim"), "kim@example.org\nk.lee@example.org") << "also for an inactive user";
    // Stricter than Authenticate, which ignores case: here "Kim" is not "kim", and a part of the
    // name does not match either. No match gives empty text, not an error.
    EXPECT_EQ(table.GetAlias("Kim"), "");
    EXPECT_EQ(table.GetAlias("ki"), "");
    EXPECT_EQ(table.GetAlias(""), "");
}

TEST(UserTableTest, CacheReloadsOnlyAfterAWrite)
{
    // The test counts logged statements, so it needs a level at which they are written.
    TestDatabase database(fwk::kLogDebugThread);
    UserTable table;
    ASSERT_TRUE(table.New("leo", "l-secret", "leo@example.org", "leo@example.org", "1"));
    // Taken after New, so that loads made while adding the user are not counted.
    const auto before = CountLines(database.LogLines(), kUserQueryLog);

    EXPECT_EQ(table.GetUsers().size(), 1u);
    EXPECT_EQ(UserTable().GetUsers().size(), 1u);
    EXPECT_EQ(table.GetAlias("leo"), "leo@example.org");
    // Three reads through two UserTable objects cost one load, so the cache is shared and GetAlias
    // is answered from it too.
    EXPECT_EQ(CountLines(database.LogLines(), kUserQueryLog), before + 1);

    // A row written behind the table's back is seen after the next write.
    table.Execute("insert into user (user_name, user_password) values ('mia', 'x');");
    EXPECT_EQ(table.GetUsers().size(), 1u);
    ASSERT_TRUE(table.New("noah", "n-secret", "", "", "1"));
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("leo", "mia", "noah"));
    // One more load brings in both mia and noah.
    EXPECT_EQ(CountLines(database.LogLines(), kUserQueryLog), before + 2);
}

TEST(UserTableTest, FailedLoadReachesTheCallerAndIsRetried)
{
    TestDatabase database;
    UserTable table;
    ASSERT_TRUE(table.New("nina", "n-secret", "nina@example.org", "nina@example.org", "1"));
    // Renamed, not dropped, so that nina's row survives for the second half. New left the cache
    // stale, which forces the next read to query the missing table.
    table.Execute("alter table user rename to user_saved;");
    EXPECT_THROW((void)table.GetUsers(), SQLiteException);
    EXPECT_THROW((void)table.Authenticate("nina", "n-secret"), SQLiteException);

    table.Execute("alter table user_saved rename to user;");
    // Had the failed load been kept as an empty list, nina would be refused here, because Execute
    // does not make the cache stale.
    EXPECT_TRUE(table.Authenticate("nina", "n-secret"));
}

TEST(UserTableTest, DigestQueueHoldsActiveUsersWithAnAddressInOrder)
{
    TestDatabase database;
    UserTable table;
    // zoe is added before amy, so the expected order zoe, amy, otto can be told from an order by
    // name. The two users between them must be left out, one for having no address and one for
    // being inactive.
    ASSERT_TRUE(table.New("zoe", "z", "zoe@example.org", "zoe@example.org", "1"));
    ASSERT_TRUE(table.New("no-mail", "x", "", "", "1"));
    ASSERT_TRUE(table.New("inactive", "x", "inactive@example.org", "inactive@example.org", "0"));
    ASSERT_TRUE(table.New("amy", "a", "amy@example.org", "amy@example.org\namy@example.net", "1"));
    ASSERT_TRUE(table.New("otto", "o", "otto@example.org", "otto@example.org", "1"));

    EXPECT_FALSE(table.DigestQueueFirst()) << "empty before the first run";
    table.PopulateDigestQueue();
    // Adding to the queue instead of rebuilding it would give six entries for three users, which
    // the limit of five in the loop catches.
    table.PopulateDigestQueue();  // rebuilt, not added to

    std::vector<std::string> order;
    std::vector<int> queueIds;
    // DigestQueueFirst leaves the entry in the queue. Without the delete at the end of the loop it
    // would return the same one again, and the limit on order.size() stops the test should that
    // happen.
    while (const Pointer<UserItem> entry = table.DigestQueueFirst()) {
        order.push_back(entry->GetEmail());
        queueIds.push_back(entry->GetQueueId());
        // Records from the queue come without name and password, unlike those from GetUsers, so do
        // not look a user up by the name of such a record.
        EXPECT_EQ(entry->GetName(), "");
        EXPECT_EQ(entry->GetPassword(), "");
        ASSERT_LE(order.size(), 5u);
        table.DigestQueueDelete(entry->GetQueueId());
    }
    EXPECT_THAT(order, ElementsAre("zoe@example.org", "amy@example.org", "otto@example.org"));
    EXPECT_TRUE(std::is_sorted(queueIds.begin(), queueIds.end()));

    // A user deleted while queued is skipped, and stays queued until the
    // next rebuild.
    table.PopulateDigestQueue();
    ASSERT_TRUE(table.Delete(IdOf("zoe")));
    const Pointer<UserItem> first = table.DigestQueueFirst();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetUserId(), IdOf("amy"));
    EXPECT_EQ(first->GetAlias(), "amy@example.org\namy@example.net");
    // zoe's entry is still counted beside those of amy and otto: deleting a user does not touch
    // the queue.
    EXPECT_THAT(QueryRows("select count(*) from digest_queue"), ElementsAre("3"));
}

TEST(UserTableTest, DigestQueueFailuresAreLogged)
{
    TestDatabase database;
    UserTable table;
    table.Execute("drop table digest_queue;");
    table.PopulateDigestQueue();
    // A failure looks like an empty queue to the caller, and no exception leaves any of the three
    // calls. Only the log tells the difference.
    EXPECT_FALSE(table.DigestQueueFirst());
    table.DigestQueueDelete(1);
    const auto lines = database.LogLines();
    for (const char* method : {"PopulateDigestQueue", "DigestQueueFirst", "DigestQueueDelete"}) {
        // 1 is SQLITE_ERROR, the general code, so the message is what names the missing table.
        EXPECT_THAT(lines, Contains(HasSubstr(std::string("Error: UserTable::") + method +
                                              " - failed - SQLite Error: sqlite3_exec returned error code: 1 "
                                              "error message: no such table: digest_queue")));
    }
}

TEST(UserTableTest, ConcurrentWritersAndReadersSeeWholeRecords)
{
    TestDatabase database;
    // SQLite then no longer waits for the disk after each write, which makes 60 inserts quick.
    // Nothing here has to survive a power cut.
    UserTable().Execute("PRAGMA synchronous=OFF;");
    constexpr int kThreads = 4;
    constexpr int kUsersPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([t] {
            UserTable table;
            for (int i = 0; i < kUsersPerThread; ++i) {
                const std::string name = "user-" + std::to_string(t) + "-" + std::to_string(i);
                // The alias is set to the name, so that any thread can tell a whole record from a
                // mixed one without knowing who added it.
                EXPECT_TRUE(table.New(name, name + "-pw", name + "@example.org", name, "1"));
                // The new user must be found at once, even while other threads write and make the
                // shared cache stale again.
                EXPECT_TRUE(table.Authenticate(name, name + "-pw")) << name;
                for (const auto& user : table.GetUsers()) {
                    EXPECT_EQ(user->GetAlias(), user->GetName());
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // All threads are joined by now, so the count is final: 4 threads with 15 users each give 60.
    EXPECT_EQ(UserTable().GetUsers().size(), static_cast<size_t>(kThreads * kUsersPerThread));
}

// Look-alike names added at the same moment from many threads: of each
// triple exactly one is stored, as when they come one at a time. All start
// together at a latch, so without one step from check to write several
// find their name free.
TEST(UserTableTest, LookAlikeNamesAddedAtOnceLeaveOneAccount)
{
    TestDatabase database;
    UserTable().Execute("PRAGMA synchronous=OFF;");
    constexpr int kTriples = 15;
    std::vector<std::string> names;
    // For triple 3 the names are "racer30" with a zero, "racer3O" with a capital O, and "RACER3O".
    // They differ as text but share one NameKey, while the number keeps the triples apart.
    for (int triple = 0; triple < kTriples; ++triple) {
        const std::string number = std::to_string(triple);
        names.push_back("racer" + number + "0");
        names.push_back("racer" + number + "O");
        names.push_back("RACER" + number + "O");
    }
    // The count must equal the number of threads, 45 here. With a higher one, all of them would
    // wait at the latch for ever.
    std::latch start(static_cast<std::ptrdiff_t>(names.size()));
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (const std::string& name : names) {
        // start and added are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&start, &added, name] {
            UserTable table;
            // The table object is made before the wait, so that nothing stands between the release
            // and the call to New.
            start.arrive_and_wait();
            if (table.New(name, "pw-" + name, "", "", "1")) {
                ++added;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Counts what New reported. The map below counts what was stored, so a thread told of success
    // without a row, or the reverse, shows as well.
    EXPECT_EQ(added.load(), kTriples);
    std::map<std::string, int> perKey;
    for (const auto& user : UserTable().GetUsers()) {
        ++perKey[NameKey::Of(user->GetName())];
    }
    EXPECT_EQ(perKey.size(), static_cast<size_t>(kTriples));
    for (const auto& [key, count] : perKey) {
        EXPECT_EQ(count, 1) << key;
    }
}

// Names that a reader takes for another account's: compatibility forms,
// any letter case (full folding, also of letters outside A to Z),
// confusable letters of other scripts, blanks that are no U+0020, and
// names too long to read. Each is refused with its reason, both for a new
// user and for a renamed one; stored rows stay as they are.
TEST(UserTableTest, NamesThatLookLikeAnotherAreRefusedWithTheirReason)
{
    TestDatabase database;
    UserTable table;
    // alice and the accented name are what the cases below imitate; bob is the user who tries to
    // take those names in a rename.
    ASSERT_TRUE(table.New("alice", "a-secret", "", "", "1"));
    ASSERT_TRUE(table.New("\u00E9mile", "e-secret", "", "", "1"));
    ASSERT_TRUE(table.New("bob", "b-secret", "", "", "1"));
    using Check = UserTable::NameCheck;
    struct Case {
        std::string name;
        Check expected;
    };
    // The limit is 64 characters, not bytes: the accented letter takes two bytes in UTF-8, so with
    // 63 more letters it makes 65 bytes and is still free. An accent counts as a difference, so
    // "emile" is free beside the accented name. A blank at an end is trimmed and leaves "admin",
    // whereas the same blank inside makes the name unprintable.
    const Case cases[] = {
        {"\u0430dmin", Check::kAdministrator},                      // Cyrillic a
        {"\uFF41\uFF44\uFF4D\uFF49\uFF4E", Check::kAdministrator},  // fullwidth
        {"adm\u0131n", Check::kAdministrator},                      // dotless i
        {"ADM\u0130N", Check::kAdministrator},                      // capital dotted I
        {"adm\u0130n", Check::kAdministrator},
        {"admin\u2800", Check::kAdministrator},  // Braille blank, trimmed
        {"\u3164admin", Check::kAdministrator},  // Hangul filler, trimmed
        {"ad\u2800min", Check::kUnprintable},    // a blank inside
        {"\u00C9mile", Check::kTaken},
        {"E\u0301mile", Check::kTaken},  // decomposed
        {"\u0430lice", Check::kTaken},
        {"ALICE", Check::kTaken},
        {std::string(5000, 'x'), Check::kTooLong},
        {std::string(65, 'x'), Check::kTooLong},
        {std::string(64, 'x'), Check::kFree},
        {"\u00E9" + std::string(63, 'x'), Check::kFree},  // 64 characters, 65 bytes
        {"emile", Check::kFree},
        {"carol", Check::kFree},
    };
    const int bob = IdOf("bob");
    for (const Case& c : cases) {
        // Shortened so that the name of 5000 letters does not fill the output of a failure.
        SCOPED_TRACE(c.name.substr(0, 20));
        EXPECT_EQ(table.CheckName(c.name), c.expected);
        // No case resembles "bob", so leaving out his own record must not change the answer.
        EXPECT_EQ(table.CheckName(c.name, bob), c.expected) << "a rename";
        if (c.expected != Check::kFree) {
            EXPECT_FALSE(table.New(c.name, "pw", "", "", "1"));
            EXPECT_FALSE(table.Update(bob, c.name, std::nullopt, "", "", "1"));
        }
    }
    // The accented name comes last because its first byte in UTF-8 is above every ASCII letter.
    EXPECT_THAT(Names(table.GetUsers()), ElementsAre("alice", "bob", "\u00E9mile"));
    EXPECT_TRUE(UserTable::IsAdministratorName("Admin")) << "logging in still takes the name as stored";
    // Narrower than CheckName, which reserves this spelling: nobody can register it, but it does
    // not count as the administrator's name either.
    EXPECT_FALSE(UserTable::IsAdministratorName("\u0430dmin"));
}

// A form's edits of one user: each stored only while every field it edits
// still holds what the form showed; a name another user has, or a user
// gone, stores nothing either.
TEST(UserTableTest, AnEditStoresOnlyWhatItsFormShowedStill)
{
    using Field = UserTable::Field;
    struct Case {
        const char* name;
        // An edit gives the field, its new value and the value the form showed: {kActive, "0",
        // "1"} switches off a user who was shown as active.
        std::vector<UserTable::Edit> edits;
        bool stored;
        std::optional<Field> changed;
        UserTable::NameCheck check;
        const char* row;  // name|email|alias|active afterwards
    };
    // The edits of a form are stored together or not at all. In "one field changed meanwhile" the
    // e-mail address still matches, but the form showed active as "0" while the row holds "1", so
    // the address stays as it was too. A taken name is reported in check and leaves changed empty.
    // An empty list of edits counts as stored.
    const Case cases[] = {
        {"as shown",
         {{Field::kActive, "0", "1"}, {Field::kAlias, "b@x.test", "a@x.test"}},
         true,
         std::nullopt,
         UserTable::NameCheck::kFree,
         "ann|a@x.test|b@x.test|0"},
        {"no edit", {}, true, std::nullopt, UserTable::NameCheck::kFree, "ann|a@x.test|a@x.test|1"},
        {"one field changed meanwhile",
         {{Field::kEmail, "c@x.test", "a@x.test"}, {Field::kActive, "0", "0"}},
         false,
         Field::kActive,
         UserTable::NameCheck::kFree,
         "ann|a@x.test|a@x.test|1"},
        {"a name another user has",
         {{Field::kName, "Bob", "ann"}, {Field::kActive, "0", "1"}},
         false,
         std::nullopt,
         UserTable::NameCheck::kTaken,
         "ann|a@x.test|a@x.test|1"},
        {"a new name",
         {{Field::kName, " anne ", "ann"}},
         true,
         std::nullopt,
         UserTable::NameCheck::kFree,
         "anne|a@x.test|a@x.test|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so each case starts with fresh rows and the database is closed
        // before the next one is created.
        TestDatabase database;
        UserTable users;
        ASSERT_TRUE(users.New("ann", "secret", "a@x.test", "a@x.test", UserTable::kActive));
        ASSERT_TRUE(users.New("bob", "secret", "b@x.test", "b@x.test", UserTable::kActive));

        const UserTable::Edited edited = users.UpdateEdited(IdOf("ann"), c.edits);

        EXPECT_EQ(edited.stored, c.stored);
        EXPECT_EQ(edited.changed, c.changed);
        EXPECT_EQ(edited.check, c.check);
        EXPECT_FALSE(edited.missing);
        // Found by the e-mail address, because one case changes the name. If the refused change of
        // address were stored, no row would come back and the check would fail.
        EXPECT_THAT(QueryRows("select user_name || '|' || user_email || '|' || user_alias || '|' || user_active "
                              "from user where user_email = 'a@x.test'"),
                    ElementsAre(c.row));
    }
    TestDatabase database;
    // The new database has no users, so id 99 stands for one deleted while the form was open;
    // missing tells this apart from a changed field or a refused name.
    EXPECT_TRUE(UserTable().UpdateEdited(99, {{Field::kActive, "0", "1"}}).missing);
}
