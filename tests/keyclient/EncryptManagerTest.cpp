/*
 * Drives EncryptManager inside the built shared library and checks the HTTP requests it posts, the
 * replies it keeps and the symbols it exports. LoadedLibrary opens the library and finds members
 * by mangled name; LoadedManager uses them to build, call and destroy an object in its own
 * storage. A command finds its service through the settings file named by ZARN_SETTINGS, which the
 * fixture points at a local recording server. A test therefore writes the settings and prepares
 * the reply first, then makes the call and looks at the returned pointer and the object's reply
 * fields.
 */
#include "keyclient/EncryptManager.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/RecordingHTTPServer.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

using testsupport::RecordingHTTPServer;

namespace {

// The library as another program uses it: loaded at run time, its members
// reached through their exported symbol names.
class LoadedLibrary {
public:
    // RTLD_NOW makes an unresolved dependency fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the library's symbols out of the lookups of other loaded code. A failure
    // leaves a null handle for IsLoaded() to report.
    LoadedLibrary() : m_handle(dlopen(QMCLIENTNODE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedLibrary()
    {
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool IsLoaded() const { return m_handle != nullptr; }

    template <typename Function>
    Function Symbol(const char* name) const
    {
        // The handle has to be checked first: on glibc a null handle is RTLD_DEFAULT, which
        // searches the test program itself instead of failing.
        void* address = dlsym(m_handle, name);
        if (address == nullptr) {
            throw std::runtime_error(std::string("missing symbol ") + name);
        }
        // Nothing checks that Function fits the symbol. Callers pass the object as an explicit
        // first argument, which works because the Itanium C++ ABI hands "this" to a member
        // function in that way.
        return reinterpret_cast<Function>(address);
    }

private:
    void* m_handle;
};

// The mangled form of const std::string& with libstdc++'s __cxx11 string. In the names below S7_
// refers back to this type, so ClientID, with three string parameters, ends in QM_STRING followed
// by S7_S7_. A library built with the older string ABI would export other names.
#define QM_STRING "RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
// C1 and D1 mark the complete-object constructor and destructor. The return type is not part of
// these names, so changing it in the class would still find the symbol and has to be followed by
// hand in Call().
constexpr const char* kConstruct = "_ZN14EncryptManagerC1Ev";
constexpr const char* kCopy = "_ZN14EncryptManagerC1ERKS_";
constexpr const char* kDestroy = "_ZN14EncryptManagerD1Ev";
constexpr const char* kClearUsers = "_ZN14EncryptManager10ClearUsersEv";
constexpr const char* kClearPkeys = "_ZN14EncryptManager10ClearPkeysEv";
constexpr const char* kClientID = "_ZN14EncryptManager8ClientIDE" QM_STRING "S7_S7_";
constexpr const char* kCheckID = "_ZN14EncryptManager7CheckIDE" QM_STRING;
constexpr const char* kLogin = "_ZN14EncryptManager5LoginE" QM_STRING "S7_";
constexpr const char* kStoreKey = "_ZN14EncryptManager8StoreKeyE" QM_STRING "S7_S7_S7_";
constexpr const char* kGetKeyPairEncrypt = "_ZN14EncryptManager17GetKeyPairEncryptE" QM_STRING;
constexpr const char* kGetKeyPairDecrypt = "_ZN14EncryptManager17GetKeyPairDecryptE" QM_STRING;
constexpr const char* kExpireKey = "_ZN14EncryptManager9ExpireKeyE" QM_STRING;

// An EncryptManager built, used and destroyed by the loaded library's code.
class LoadedManager {
public:
    using Text = const std::string&;

    // Runs the library's constructor on the raw storage, or its copy constructor when copyFrom is
    // given. If the symbol is missing, the exception leaves before an object exists and the
    // destructor does not run.
    explicit LoadedManager(const LoadedLibrary& library, const LoadedManager* copyFrom = nullptr) : m_library(library)
    {
        if (copyFrom == nullptr) {
            m_library.Symbol<void (*)(EncryptManager*)>(kConstruct)(Object());
        } else {
            m_library.Symbol<void (*)(EncryptManager*, const EncryptManager&)>(kCopy)(Object(), copyFrom->Get());
        }
    }
    ~LoadedManager() { m_library.Symbol<void (*)(EncryptManager*)>(kDestroy)(Object()); }
    LoadedManager(const LoadedManager&) = delete;
    LoadedManager& operator=(const LoadedManager&) = delete;

    // Reads the object's fields with the layout this program compiled from the header, so the
    // library must be built from the same class definition.
    const EncryptManager& Get() const { return *reinterpret_cast<const EncryptManager*>(m_storage); }

    const char* Call(const char* symbol) { return m_library.Symbol<const char* (*)(EncryptManager*)>(symbol)(Object()); }
    const char* Call(const char* symbol, Text a)
    {
        return m_library.Symbol<const char* (*)(EncryptManager*, Text)>(symbol)(Object(), a);
    }
    const char* Call(const char* symbol, Text a, Text b)
    {
        return m_library.Symbol<const char* (*)(EncryptManager*, Text, Text)>(symbol)(Object(), a, b);
    }
    const char* Call(const char* symbol, Text a, Text b, Text c)
    {
        return m_library.Symbol<const char* (*)(EncryptManager*, Text, Text, Text)>(symbol)(Object(), a, b, c);
    }
    const char* Call(const char* symbol, Text a, Text b, Text c, Text d)
    {
        return m_library.Symbol<const char* (*)(EncryptManager*, Text, Text, Text, Text)>(symbol)(Object(), a, b, c, d);
    }

private:
    EncryptManager* Object() { return reinterpret_cast<EncryptManager*>(m_storage); }

    // Held by reference: the library has to stay loaded until the destructor has called into it.
    // Managers local to a test body meet this, since the fixture's library is closed later.
    const LoadedLibrary& m_library;
    alignas(EncryptManager) unsigned char m_storage[sizeof(EncryptManager)];
};

std::string Reply(const std::string& statusLine, const std::string& body)
{
    // The length is taken from the body, so a reply built here is well formed; steps that need a
    // broken one write out their text instead.
    return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The exact bytes a command sends for a form body.
std::string Request(const std::string& body)
{
    // The CRLF after the body is sent but not counted: "command=clear_users" gives Content-Length
    // 19, with 21 bytes following the blank line.
    return "POST /Encrypt.srv HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\n"
           "User-Agent: HTTPSocket/1.0\r\n"
           "Accept-Language: en-us\r\n"
           "Connection: Keep-Alive\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

class EncryptManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no symbol is looked up in a library
        // that did not load.
        ASSERT_TRUE(m_library.IsLoaded()) << dlerror();
        setenv("ZARN_SETTINGS", m_settings.c_str(), 1);
        WriteSettings(ServiceAt(m_server.PortText()));
    }

    void TearDown() override { unsetenv("ZARN_SETTINGS"); }

    void WriteSettings(const std::string& text) const { std::ofstream(m_settings, std::ios::trunc) << text; }

    // An answering service must never race the time-out: it is one only a
    // hang reaches, unless a step runs into it on purpose.
    // The service's time-out is the hang guard unless a case tests it.
    static std::string ServiceAt(const std::string& port,
                                 const std::string& timeoutMs = std::to_string(testsupport::kHangGuardMs))
    {
        return "qm_url=127.0.0.1\nqm_port=" + port + "\nqm_timeout=" + timeoutMs + "\n";
    }

    testsupport::TempDir m_dir;
    // Initialised from m_dir, so it has to be declared after it.
    const std::string m_settings = m_dir.File("zarn.conf");
    RecordingHTTPServer m_server;
    LoadedLibrary m_library;
};

struct CommandCase {
    const char* name;
    std::function<const char*(LoadedManager&)> call;
    std::string body;
};

TEST_F(EncryptManagerTest, EachCommandPostsItsFormBody)
{
    // The values show the form encoding at work: a space becomes "+", a real "+" becomes %2B, and
    // "&" and "=" are escaped so that a user name cannot add a second command. UTF-8 text is
    // escaped byte by byte, and CR LF goes out as %0D%0A.
    const CommandCase cases[] = {
        {"ClearUsers", [](LoadedManager& m) { return m.Call(kClearUsers); }, "command=clear_users"},
        {"ClearPkeys", [](LoadedManager& m) { return m.Call(kClearPkeys); }, "command=clear_pkeys"},
        {"ClientID", [](LoadedManager& m) { return m.Call(kClientID, "ann", "ab12", "K-1"); },
         "command=client_id&user_name=ann&password_hash=ab12&licence_key=K-1"},
        {"CheckID", [](LoadedManager& m) { return m.Call(kCheckID, "bob"); }, "command=check_id&user_name=bob"},
        {"CheckID with field syntax in the value",
         [](LoadedManager& m) { return m.Call(kCheckID, "bob&command=clear_users"); },
         "command=check_id&user_name=bob%26command%3Dclear_users"},
        {"Login", [](LoadedManager& m) { return m.Call(kLogin, "ann smith", "a+b/c="); },
         "command=login&user_name=ann+smith&password_hash=a%2Bb%2Fc%3D"},
        {"StoreKey",
         [](LoadedManager& m) { return m.Call(kStoreKey, "ann@zarn.invalid", "f00d", "<k a=\"1\">\xC3\xA9</k>\r\n", "30"); },
         "command=store_key&email_address=ann%40zarn.invalid&public_key_hash=f00d"
         "&key_pair_xml=%3Ck+a%3D%221%22%3E%C3%A9%3C%2Fk%3E%0D%0A&key_life_days=30"},
        {"GetKeyPairEncrypt", [](LoadedManager& m) { return m.Call(kGetKeyPairEncrypt, "ann@zarn.invalid"); },
         "command=get_key_pair_encrypt&email_address=ann%40zarn.invalid"},
        {"GetKeyPairDecrypt", [](LoadedManager& m) { return m.Call(kGetKeyPairDecrypt, "f00d"); },
         "command=get_key_pair_decrypt&public_key_hash=f00d"},
        {"ExpireKey", [](LoadedManager& m) { return m.Call(kExpireKey, "f00d"); },
         "command=expire_key&public_key_hash=f00d"},
    };
    LoadedManager manager(m_library);
    size_t sent = 0;
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name makes the answers differ, so a reply left over from the previous command
        // would be noticed.
        const std::string answer = std::string("<reply>") + c.name + "</reply>";
        m_server.SetReply(Reply("HTTP/1.1 200 OK", answer));
        const char* returned = c.call(manager);
        // Compares addresses, not text: the returned pointer is the manager's own buffer, and a
        // caller who needs the text beyond the next command has to copy it.
        EXPECT_EQ(returned, manager.Get().replyBody.c_str());
        EXPECT_EQ(manager.Get().replyBody, answer);
        EXPECT_EQ(manager.Get().replyStatus, "250");
        // Waits for exactly one more request per command; back() below relies on it having been
        // recorded.
        ASSERT_TRUE(m_server.WaitForRequests(++sent));
        EXPECT_EQ(m_server.Requests().back(), Request(c.body));
    }
}

enum class Peer { kReply, kSilent, kClosedPort };

// The body and status are what the manager must hold after the step, whether the step set them or
// an earlier one did.
struct ReplyStep {
    const char* name;
    Peer peer;
    std::string reply;
    std::string body;
    std::string status;
};

TEST_F(EncryptManagerTest, FailuresKeepThePreviousReply)
{
    // The order matters, as one manager goes through the whole list. The error text is stored with
    // status 221 and survives the HTTP 500 after it; the reply without a length then empties the
    // body and sets 250. From "plain reply" on, the failures have to leave "<ok/>" and 250 alone.
    const ReplyStep steps[] = {
        {"first command unanswered", Peer::kSilent, "", "", ""},
        {"service error text", Peer::kReply, Reply("HTTP/1.1 200 OK", "<error>no such user</error>"),
         "<error>no such user</error>", "221"},
        {"HTTP error status", Peer::kReply, Reply("HTTP/1.1 500 Internal Server Error", "crash"),
         "<error>no such user</error>", "221"},
        {"reply without length", Peer::kReply, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<ok/>", "", "250"},
        {"plain reply", Peer::kReply, Reply("HTTP/1.1 200 OK", "<ok/>"), "<ok/>", "250"},
        {"not HTTP at all", Peer::kReply, "SSH-2.0-nothing here\r\n\r\n", "<ok/>", "250"},
        {"service unreachable", Peer::kClosedPort, "", "<ok/>", "250"},
        {"service silent", Peer::kSilent, "", "<ok/>", "250"},
    };
    LoadedManager manager(m_library);
    for (const ReplyStep& step : steps) {
        SCOPED_TRACE(step.name);
        const bool silent = step.peer == Peer::kSilent;
        // Rewritten before the call while the manager stays the same, so the step depends on the
        // command reading the settings anew. A silent step has to run into its time-out, hence the
        // short one.
        WriteSettings(silent ? ServiceAt(m_server.PortText(), "300") : ServiceAt(m_server.PortText()));
        if (silent) {
            m_server.SetSilent();
        } else {
            m_server.SetReply(step.reply);
        }
        if (step.peer == Peer::kClosedPort) {
            // Has to come after the settings written above, because it replaces their port with
            // one nobody listens on.
            WriteSettings(ServiceAt(std::to_string(testsupport::UnusedPort())));
        }
        const char* returned = manager.Call(kCheckID, "bob");
        // Even the first command, with no reply to fall back on, must return an empty string
        // rather than null.
        ASSERT_NE(returned, nullptr);
        EXPECT_EQ(returned, manager.Get().replyBody.c_str());
        EXPECT_EQ(manager.Get().replyBody, step.body);
        EXPECT_EQ(manager.Get().replyStatus, step.status);
    }

    const LoadedManager copy(m_library, &manager);
    EXPECT_EQ(copy.Get().replyBody, "<ok/>");
    EXPECT_EQ(copy.Get().replyStatus, "250");
}

TEST_F(EncryptManagerTest, WithoutServiceHostNoConnectionIsMade)
{
    testsupport::LoopbackListener listener;
    const std::string settings[] = {
        "qm_port=" + listener.PortText() + "\n",
        "qm_url=\nqm_port=" + listener.PortText() + "\n",
    };
    for (const std::string& text : settings) {
        SCOPED_TRACE(text);
        WriteSettings(text);
        LoadedManager manager(m_library);
        EXPECT_STREQ(manager.Call(kClearUsers), "");
        // Waits a while for a connection, since one could arrive after the command has returned.
        EXPECT_FALSE(listener.Accept(300).IsValid());
    }
    unsetenv("ZARN_SETTINGS");
    // A settings file that does not exist has to behave like one without a host.
    setenv("ZARN_SETTINGS", m_dir.File("missing.conf").c_str(), 1);
    LoadedManager manager(m_library);
    EXPECT_STREQ(manager.Call(kClearPkeys), "");
}

TEST_F(EncryptManagerTest, OnlyEncryptManagerIsExported)
{
    const std::string command = std::string(NM_PATH) + " -D --defined-only " + QMCLIENTNODE_PATH;
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(output, nullptr);
    std::vector<std::string> symbols;
    char line[4096];
    while (fgets(line, sizeof(line), output.get()) != nullptr) {
        std::string text(line);
        // nm prints address, type and name separated by blanks, so the name starts after the last
        // one. The pop_back below drops the newline that fgets keeps.
        symbols.push_back(text.substr(text.find_last_of(' ') + 1));
        symbols.back().pop_back();
    }
    for (const std::string& symbol : symbols) {
        EXPECT_THAT(symbol, testing::HasSubstr("14EncryptManager")) << "exported: " << symbol;
    }
    // Also guards the loop above, which would pass on an empty list if nm had failed or printed
    // nothing.
    for (const char* wanted : {kConstruct, kCopy, kDestroy, kClearUsers, kClearPkeys, kClientID, kCheckID, kLogin,
                               kStoreKey, kGetKeyPairEncrypt, kGetKeyPairDecrypt, kExpireKey}) {
        EXPECT_THAT(symbols, testing::Contains(wanted));
    }
}

}  // namespace
