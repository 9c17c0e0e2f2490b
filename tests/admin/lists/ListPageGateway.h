#pragma once
// One real program per test suite for the list page tests: started once,
// shared by the suite's cases, which leave each other's rows alone. Mail
// from the test is judged as coming from an outside client, and grey
// listing is off, so a mail's verdict is the lists' alone.

#include "tests/web/PageGateway.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";

// A page's feedback line as the layout shows it.
std::string Feedback(const std::string& type, const std::string& message);

class ListPageGateway {
public:
    // Starts the suite's program; settings are further lines for its file,
    // seed writes further rows into its new database.
    static void Start(const std::string& settings = "", std::function<void()> seed = {});
    static void Stop();
    // Whether the suite's program came up; Get only then.
    static bool IsRunning();
    static PageGateway& Get();

    // One mail through the proxy: the reply to its end of data, or to the
    // first envelope command that was refused.
    static std::string SendMail(const std::string& from, const std::string& to, const std::vector<std::string>& lines);
    // The decimal ids of a query's rows.
    static std::vector<std::string> Column(const std::string& sql);

private:
    static std::unique_ptr<PageGateway>& Instance();
};

}  // namespace testsupport
