/*
 * Tests the session store behind the web pages: how ids are made, which sessions give way when the
 * store is full, and how a session is tied to an address and an account. WebSessionManager is used
 * through static calls, so its sessions and limits are shared state, and tests that depend on room
 * call SetLimits before they create anything. Most checks ask GetSession whether an id still leads
 * to a session. Two tests go through WebRequest over a test connection, to show how a request
 * finds, makes and renews its session.
 */
#include "database/ConfigureTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/web/WebTestConnection.h"
#include "web/WebRequest.h"
#include "web/WebSession.h"
#include "web/WebSessionManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

using testsupport::AddressOf;

namespace {

// The address the sessions are made from, here and in the request tests, which connect from
// 127.0.0.1.
const uint32_t kHome = AddressOf("127.0.0.1");
// A different address, from which an id must not work.
const uint32_t kAway = AddressOf("127.0.0.2");

TEST(WebSessionTest, IdsAre128BitRandomHexTokens)
{
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        const std::string id = WebSessionManager::CreateSession(kHome);
        EXPECT_TRUE(WebSession::IsWellFormedId(id)) << id;
        ids.insert(id);
    }
    // The set drops duplicates, so 200 entries mean that no id was given out twice.
    EXPECT_EQ(ids.size(), 200u);
    // Not a counter: consecutive ids share no long common prefix.
    const std::string a = WebSessionManager::CreateSession(kHome);
    const std::string b = WebSessionManager::CreateSession(kHome);
    // Eight hex digits are 32 bits, so two random ids agree here about once in four billion runs.
    EXPECT_NE(a.substr(0, 8), b.substr(0, 8));
}

// The form is strict in length and case: the rejected ids include one with upper-case letters, one
// with 31 digits, a short number and the empty string.
TEST(WebSessionTest, WellFormedIdsAreExactly32LowerCaseHexDigits)
{
    EXPECT_TRUE(WebSession::IsWellFormedId("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(WebSession::IsWellFormedId("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(WebSession::IsWellFormedId("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(WebSession::IsWellFormedId("1001"));
    EXPECT_FALSE(WebSession::IsWellFormedId(""));
}

// These sessions have no login, so age alone decides which go.
TEST(WebSessionTest, EvictionRemovesTheOldestSessionsInBatches)
{
    struct Case {
        unsigned maximum;
        unsigned batch;
        int added;
        size_t left;
        int evicted;  // how many of the first sessions are gone
    };
    // With a maximum of 100 the 101st session pushes out the five oldest, leaving 96. With 10, the
    // 11th makes room for itself by ending five, which leaves 6, and the 12th makes 7. A batch of
    // 5 against a maximum of 3 would empty the store, so just one goes and 3 stay.
    const Case cases[] = {
        {3, 5, 4, 3, 1},        // batch not below the maximum: one at a time
        {100, 5, 101, 96, 5},   // a batch of five
        {10, 5, 12, 7, 5},
    };
    for (const Case& c : cases) {
        WebSessionManager::SetLimits(c.maximum, c.batch);
        // The expected numbers hold only from an empty store, so a leftover session stops the test
        // here.
        ASSERT_EQ(WebSessionManager::GetCount(), 0u);
        std::vector<std::string> ids;
        for (int i = 0; i < c.added; ++i) {
            ids.push_back(WebSessionManager::CreateSession(kHome));
        }
        EXPECT_EQ(WebSessionManager::GetCount(), c.left) << c.maximum;
        for (int i = 0; i < c.added; ++i) {
            // Checks each id, not just the count: exactly the first ones made must be gone, and
            // the later ones must all be there.
            EXPECT_EQ(WebSessionManager::GetSession(ids[i]).IsNull(), i < c.evicted) << c.maximum << " #" << i;
        }
        // Clears what is left, since the store outlives a case and the next one starts counting
        // from zero.
        for (const std::string& id : ids) {
            WebSessionManager::RemoveSession(id);
        }
    }
}

// An id returned by CreateSession is no proof of a session: the store may have had no room to keep
// it. Callers have to look it up, as the login tests below do too.
TEST(WebSessionTest, WithMaximumZeroNoSessionSurvives)
{
    WebSessionManager::SetLimits(0, 5);
    const std::string id = WebSessionManager::CreateSession(kHome);
    EXPECT_TRUE(WebSessionManager::GetSession(id).IsNull());
    EXPECT_EQ(WebSessionManager::GetCount(), 0u);
}

TEST(WebSessionTest, ASessionIsBoundToTheAddressThatMadeIt)
{
    const std::string id = WebSessionManager::CreateSession(kHome);
    // Asked from the right address first, because the question is not harmless: from a wrong one,
    // SameIP ends the session.
    EXPECT_TRUE(WebSessionManager::SameIP(id, kHome));
    EXPECT_FALSE(WebSessionManager::GetSession(id).IsNull());

    WebSessionManager::SetValue(id, "LoginUserid", "1");
    EXPECT_FALSE(WebSessionManager::SameIP(id, kAway));
    EXPECT_TRUE(WebSessionManager::GetSession(id).IsNull()) << "presented from elsewhere: gone";
    // The stored value has gone with the session, so the caller's default comes back.
    EXPECT_EQ(WebSessionManager::GetValue(id, "LoginUserid", "none"), "none");
    // An empty id and a well-formed but unknown one are simply not the same, even from the home
    // address.
    EXPECT_FALSE(WebSessionManager::SameIP("", kHome));
    EXPECT_FALSE(WebSessionManager::SameIP("0123456789abcdef0123456789abcdef", kHome));
}

// Its owner's browser, still showing the ended id from its own address, can
// learn why it ended; the other address cannot, nor can an id that ended
// otherwise.
TEST(WebSessionTest, ASessionEndedFromAnotherAddressSaysSoToItsOwnerOnly)
{
    const std::string taken = WebSessionManager::CreateSession(kHome, "user:mary");
    const std::string removed = WebSessionManager::CreateSession(kHome, "user:mary");
    EXPECT_FALSE(WebSessionManager::EndedFromAnotherAddress(taken, kHome)) << "still live";
    // Called for its effect: the mismatch ends the session and leaves a note of it that only the
    // address the session was made from can read. RemoveSession below leaves no such note.
    EXPECT_FALSE(WebSessionManager::SameIP(taken, kAway));
    WebSessionManager::RemoveSession(removed);

    EXPECT_TRUE(WebSessionManager::EndedFromAnotherAddress(taken, kHome));
    EXPECT_TRUE(WebSessionManager::EndedFromAnotherAddress(taken, kHome)) << "for every request that shows it";
    EXPECT_FALSE(WebSessionManager::EndedFromAnotherAddress(taken, kAway));
    EXPECT_FALSE(WebSessionManager::EndedFromAnotherAddress(removed, kHome));
}

TEST(WebSessionTest, ValuesAreFoundByLowerCasedName)
{
    const std::string id = WebSessionManager::CreateSession(kHome);
    WebSessionManager::SetValue(id, "LoginTime", "45000.5");
    EXPECT_EQ(WebSessionManager::GetValue(id, "logintime", ""), "45000.5");
    EXPECT_EQ(WebSessionManager::GetValue(id, "LOGINTIME", ""), "45000.5");
    // Written under another spelling, this replaces the value set as LoginTime and does not add a
    // second one, as the next check shows.
    WebSessionManager::SetValue(id, "logintime", "0.0");
    EXPECT_EQ(WebSessionManager::GetValue(id, "LoginTime", ""), "0.0");
    EXPECT_EQ(WebSessionManager::GetValue(id, "Other", "dflt"), "dflt");
    EXPECT_GT(WebSessionManager::GetSession(id)->GetLastAccess().GetValue(), 0.0);

    WebSessionManager::SetValue("0123456789abcdef0123456789abcdef", "x", "y");  // no such session: nothing
    EXPECT_EQ(WebSessionManager::GetValue("0123456789abcdef0123456789abcdef", "x", "d"), "d");
}

TEST(WebSessionTest, RenewingGivesANewIdWithTheSameValuesAndDropsTheOld)
{
    const std::string id = WebSessionManager::CreateSession(kHome);
    WebSessionManager::SetValue(id, "SetupAdmin", "done");
    // The new id keeps the values and the bound address, and the old one stops working at once, so
    // an id known before the renewal is of no use after it.
    const std::string renewed = WebSessionManager::RenewSession(id);
    ASSERT_TRUE(WebSession::IsWellFormedId(renewed));
    EXPECT_NE(renewed, id);
    EXPECT_TRUE(WebSessionManager::GetSession(id).IsNull());
    EXPECT_EQ(WebSessionManager::GetValue(renewed, "setupadmin", ""), "done");
    EXPECT_TRUE(WebSessionManager::SameIP(renewed, kHome));
    // The old id no longer has a session to renew, and the result is an empty id, not a new
    // session.
    EXPECT_EQ(WebSessionManager::RenewSession(id), "");
}

TEST(WebSessionTest, AHolderKeepsARemovedSessionAlive)
{
    const std::string id = WebSessionManager::CreateSession(kHome);
    // Taken before the removal. The store then gives up its own reference, and the session lives
    // on until the last holder lets go, so a request still at work can read and write its values.
    const Pointer<WebSession> held = WebSessionManager::GetSession(id);
    WebSessionManager::RemoveSession(id);
    held->SetValue("Email_From", "a@example.org");
    EXPECT_EQ(held->GetValue("email_from", ""), "a@example.org");
}

TEST(WebSessionTest, ConcurrentRequestsShareTheStoreSafely)
{
    // The eight threads make 2400 sessions against a maximum of 50, so eviction runs all through
    // the test, and a session may vanish between two calls on it. The values read are therefore
    // not checked.
    WebSessionManager::SetLimits(50, 5);
    const std::string shared = WebSessionManager::CreateSession(kHome);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop changes it, while the shared id is taken by
        // reference and must outlive the threads; the joins below see to that.
        threads.emplace_back([t, &shared] {
            for (int i = 0; i < 300; ++i) {
                const std::string own = WebSessionManager::CreateSession(kHome);
                WebSessionManager::SetValue(own, "n", std::to_string(i));
                (void)WebSessionManager::GetValue(own, "n", "");
                WebSessionManager::SetValue(shared, "thread" + std::to_string(t), std::to_string(i));
                (void)WebSessionManager::GetValue(shared, "thread0", "");
                (void)WebSessionManager::SameIP(own, kHome);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Only the upper bound is fixed, since the batches leave a number that depends on how the
    // threads interleave.
    EXPECT_LE(WebSessionManager::GetCount(), 50u);
}

// Binding a request: the cookie's session is kept from its own address;
// without it, or from any other address, the request has none, and none is
// made for it until a page asks for one.
TEST(WebSessionTest, ARequestKeepsItsSessionOnlyFromTheSameAddress)
{
    const std::string id = WebSessionManager::CreateSession(kHome);
    struct Case {
        const char* peer;
        std::string cookie;
        bool keeps;
    };
    const Case cases[] = {
        {"127.0.0.1", "sessionid=" + id, true},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "sessionid=1001", false},
        {"127.0.0.2", "sessionid=" + id, false},
    };
    const size_t before = WebSessionManager::GetCount();
    for (const Case& c : cases) {
        testsupport::WebTestConnection connection(c.peer);
        // The text is sent before the request is read from the other end, so one thread can play
        // both sides without waiting for itself.
        connection.Send("GET /Main.srv HTTP/1.1\r\n" + (c.cookie.empty() ? "" : "Cookie: " + c.cookie + "\r\n") +
                        "\r\n");
        WebRequest request(connection.Server());
        request.InitialiseSession();
        EXPECT_EQ(request.GetSessionId(), c.keeps ? id : "") << c.peer << " " << c.cookie;
    }
    // The rows without a valid cookie made nothing, and the row from elsewhere removed one.
    EXPECT_EQ(WebSessionManager::GetCount(), before - 1) << "no session made; the last case's was removed";
    EXPECT_TRUE(WebSessionManager::GetSession(id).IsNull()) << "the last case came from elsewhere";
}

// A page that keeps something before any login gets a session of its own;
// a login gets a new id and a session that records its account, with or
// without one before.
TEST(WebSessionTest, SessionsAreMadeOnlyWhenAskedForAndRenewedAtLogin)
{
    testsupport::WebTestConnection connection("127.0.0.1");
    connection.Send("GET /SetupAdmin.srv HTTP/1.1\r\n\r\n");
    WebRequest request(connection.Server());
    request.InitialiseSession();
    // InitialiseSession found no cookie and left the request without a session; this is the call
    // that makes one.
    ASSERT_TRUE(request.EnsureSession());
    const std::string anonymous = request.GetSessionId();
    ASSERT_TRUE(WebSession::IsWellFormedId(anonymous));
    // A second call finds the session already there and keeps its id, so pages may call it without
    // asking first.
    EXPECT_TRUE(request.EnsureSession());
    EXPECT_EQ(request.GetSessionId(), anonymous) << "one session per request";
    EXPECT_FALSE(WebSessionManager::GetSession(anonymous)->IsLoggedIn());

    // The login replaces the anonymous id, so one known from before cannot be used to share the
    // login.
    ASSERT_TRUE(request.StartLoginSession("administrator"));
    const std::string login = request.GetSessionId();
    EXPECT_NE(login, anonymous);
    EXPECT_TRUE(WebSessionManager::GetSession(anonymous).IsNull());
    EXPECT_EQ(WebSessionManager::GetSession(login)->GetAccount(), "administrator");
    EXPECT_NE(WebSessionManager::GetToken(login), WebSessionManager::GetToken(anonymous)) << "a new token too";
    // Only the login ends: the id still leads to a session, now without an account.
    WebSessionManager::EndLogin(login);
    EXPECT_FALSE(WebSessionManager::GetSession(login)->IsLoggedIn()) << "a logout keeps the session";

    testsupport::WebTestConnection other("127.0.0.1");
    other.Send("POST /Main.srv HTTP/1.1\r\n\r\n");
    // Here there was no session before, and the login makes one directly, without EnsureSession.
    WebRequest fresh(other.Server());
    fresh.InitialiseSession();
    ASSERT_TRUE(fresh.StartLoginSession("user:mary"));
    EXPECT_EQ(WebSessionManager::GetSession(fresh.GetSessionId())->GetAccount(), "user:mary");
}

// Sessions without a live login make room first; a login makes room only by
// ending its own account's oldest, never another account's, and is not
// kept itself when nothing else may go.
TEST(WebSessionTest, ALoginNeverPushesOutAnotherAccountsLogin)
{
    // The batch of 5 is not below the maximum of 3, so sessions go one at a time and each step
    // below can be followed exactly.
    WebSessionManager::SetLimits(3, 5);
    const std::string administrator = WebSessionManager::CreateSession(kHome, "administrator");
    const std::string anonymous = WebSessionManager::CreateSession(kHome);
    const std::string firstOfMary = WebSessionManager::CreateSession(kHome, "user:mary");
    std::string lastAnonymous;
    // Two of the three places are held by logins, so each of the 150 has only the third and pushes
    // out the one before it.
    for (int i = 0; i < 150; ++i) {
        lastAnonymous = WebSessionManager::CreateSession(kHome);
    }
    EXPECT_FALSE(WebSessionManager::GetSession(administrator).IsNull());
    EXPECT_FALSE(WebSessionManager::GetSession(firstOfMary).IsNull());
    EXPECT_TRUE(WebSessionManager::GetSession(anonymous).IsNull()) << "the oldest anonymous one went first";
    EXPECT_FALSE(WebSessionManager::GetSession(lastAnonymous).IsNull()) << "one anonymous place is left";

    // The store now holds the administrator and two logins of mary, with no session left that
    // could give way to one without a login.
    const std::string secondOfMary = WebSessionManager::CreateSession(kHome, "user:mary");
    EXPECT_TRUE(WebSessionManager::GetSession(lastAnonymous).IsNull()) << "a login takes the anonymous place";
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome)).IsNull())
        << "no room left for one without a login";

    const std::string thirdOfMary = WebSessionManager::CreateSession(kHome, "user:mary");
    EXPECT_TRUE(WebSessionManager::GetSession(firstOfMary).IsNull()) << "her own oldest made room";
    // Unlike mary, bob has no older login to end, so his own new session is the one not kept.
    const std::string bob = WebSessionManager::CreateSession(kHome, "user:bob");
    EXPECT_TRUE(WebSessionManager::GetSession(bob).IsNull()) << "the store holds only others' logins";
    for (const std::string& id : {administrator, secondOfMary, thirdOfMary}) {
        EXPECT_FALSE(WebSessionManager::GetSession(id).IsNull());
    }

    // Ending the login turns this session into one that may give way, and bob's next attempt takes
    // its place. The three left are the administrator's, mary's third and bob's.
    WebSessionManager::EndLogin(secondOfMary);
    const std::string bobAgain = WebSessionManager::CreateSession(kHome, "user:bob");
    EXPECT_FALSE(WebSessionManager::GetSession(bobAgain).IsNull());
    EXPECT_TRUE(WebSessionManager::GetSession(secondOfMary).IsNull()) << "a logged-out session is one without login";
    EXPECT_EQ(WebSessionManager::GetCount(), 3u);
}

// The administrator's login finds room in a store full of users' logins:
// the idlest of the account holding the most ends. A mail user's does not.
TEST(WebSessionTest, TheAdministratorsLoginAlwaysFindsRoom)
{
    // Three logins of bob and two of carol fill the five places, and bob holds the most.
    WebSessionManager::SetLimits(5, 5);
    std::vector<std::string> bob;
    std::vector<std::string> carol;
    for (int i = 0; i < 3; ++i) {
        bob.push_back(WebSessionManager::CreateSession(kHome, "user:bob"));
    }
    for (int i = 0; i < 2; ++i) {
        carol.push_back(WebSessionManager::CreateSession(kHome, "user:carol"));
    }
    const auto held = [](const std::vector<std::string>& ids) {
        return std::count_if(ids.begin(), ids.end(),
                             [](const std::string& id) { return !WebSessionManager::GetSession(id).IsNull(); });
    };
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome, "user:dave")).IsNull());
    // The account name alone brings no privilege: by default the administrator is turned away like
    // dave.
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome, "administrator")).IsNull())
        << "only where the login asks for it";

    // Room::kAlways lets the login end another account's. Bob goes from three to two, carol keeps
    // two, and the administrator takes the fifth place.
    const std::string administrator =
        WebSessionManager::CreateSession(kHome, "administrator", WebSessionManager::Room::kAlways);
    EXPECT_FALSE(WebSessionManager::GetSession(administrator).IsNull());
    EXPECT_EQ(held(bob), 2) << "the account holding the most gave one";
    EXPECT_EQ(held(carol), 2);

    // A second such login costs the users nothing, because the administrator now has an older
    // login to end.
    const std::string again =
        WebSessionManager::CreateSession(kHome, "administrator", WebSessionManager::Room::kAlways);
    EXPECT_FALSE(WebSessionManager::GetSession(again).IsNull());
    EXPECT_TRUE(WebSessionManager::GetSession(administrator).IsNull()) << "his own login went first";
    EXPECT_EQ(held(bob) + held(carol), 4);
    EXPECT_EQ(WebSessionManager::GetCount(), 5u);
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome, "user:dave")).IsNull());
}

// One account holds at most its bound of logins, a new login (made or
// renewed) ending its oldest; other accounts' logins stay.
TEST(WebSessionTest, AnAccountsNewestLoginsAreKept)
{
    // A maximum of 100 leaves room to spare, so that the bound per account is what ends the
    // logins.
    WebSessionManager::SetLimits(100, 5);
    const std::string administrator = WebSessionManager::CreateSession(kHome, "administrator");
    std::vector<std::string> mary;
    for (size_t i = 0; i < WebSessionManager::kSessionsPerAccount + 5; ++i) {
        mary.push_back(WebSessionManager::CreateSession(kHome, "user:mary"));
    }
    // A renewal that names an account counts as a login like one newly made. It is mary's sixth
    // beyond the bound, so the first six ids are gone and the rest remain.
    mary.push_back(WebSessionManager::RenewSession(WebSessionManager::CreateSession(kHome), "user:mary"));
    for (size_t i = 0; i < mary.size(); ++i) {
        EXPECT_EQ(WebSessionManager::GetSession(mary[i]).IsNull(), i < 6) << i;
    }
    EXPECT_FALSE(WebSessionManager::GetSession(administrator).IsNull());
    // Mary's logins up to the bound, plus the administrator's one.
    EXPECT_EQ(WebSessionManager::GetCount(), WebSessionManager::kSessionsPerAccount + 1);
}

// A login unused for longer than a login lasts is no longer live: it makes
// room like a session without one.
TEST(WebSessionTest, ALoginPastItsLifetimeMakesRoomLikeOneWithout)
{
    // The login lifetime is read from the configure table, so the test needs a database before it
    // can change it.
    testsupport::TestDatabase database;
    WebSessionManager::SetLimits(2, 5);
    const std::string administrator = WebSessionManager::CreateSession(kHome, "administrator");
    const std::string mary = WebSessionManager::CreateSession(kHome, "user:mary");
    // Both places are held by live logins of others, so bob is turned away. This is the state the
    // changed lifetime then alters.
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome, "user:bob")).IsNull());

    // A negative lifetime has always passed.
    ASSERT_TRUE(ConfigureTable().Update("expire_login_minutes", "-1"));
    // Both logins now count as expired. With a maximum of 2 and a batch of 5 only one goes, and
    // that is the administrator's as the older.
    const std::string bob = WebSessionManager::CreateSession(kHome, "user:bob");
    EXPECT_FALSE(WebSessionManager::GetSession(bob).IsNull());
    EXPECT_TRUE(WebSessionManager::GetSession(administrator).IsNull()) << "the oldest went";
    EXPECT_FALSE(WebSessionManager::GetSession(mary).IsNull());

    ASSERT_TRUE(ConfigureTable().Update("use_expire_login", "0"));
    // No lifetime is given once expiry is switched off, although -1 is still stored. The logins of
    // mary and bob are live again and fill the store, so the administrator's is not kept.
    EXPECT_FALSE(WebSessionManager::LoginLifetime());
    EXPECT_TRUE(WebSessionManager::GetSession(WebSessionManager::CreateSession(kHome, "administrator")).IsNull())
        << "logins that never expire stay live";
}

}  // namespace
