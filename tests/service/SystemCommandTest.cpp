#include "service/SystemCommand.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void MakeProgram(const std::string& path, mode_t mode)
{
    testsupport::WriteFile(path, "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), mode);
}

// PATH set for one test and put back afterwards.
class SearchPath {
public:
    explicit SearchPath(const std::string& value)
    {
        const char* old = std::getenv("PATH");
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        setenv("PATH", value.c_str(), 1);
    }
    ~SearchPath()
    {
        if (m_had) {
            setenv("PATH", m_old.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(SystemCommandTest, RunAnswersTheExitStatus)
{
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"kill -TERM $$", SystemCommand::kSignalStatusBase + SIGTERM},
        {"read line; exit $?", 1},  // standard input is empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemCommand::Run("/bin/sh", {"-c", c.script}), c.status) << c.script;
    }
}

TEST(SystemCommandTest, ArgumentsReachTheProgramUninterpreted)
{
    testsupport::TempDir dir;
    const std::string saved = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    const std::string name = "a b;touch c $(touch d) `touch e` >f";

    EXPECT_EQ(SystemCommand::Run("/usr/bin/touch", {name}), 0);

    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        made.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(made, std::vector<std::string>{name});
    std::filesystem::current_path(saved);
}

TEST(SystemCommandTest, AProgramThatCannotRunGivesTheExecFailedStatus)
{
    testsupport::TempDir dir;
    MakeProgram(dir.File("plain"), 0644);
    EXPECT_EQ(SystemCommand::Run(dir.File("plain"), {}), SystemCommand::kExecFailedStatus);
    EXPECT_EQ(SystemCommand::Run(dir.File("missing"), {}), SystemCommand::kExecFailedStatus);
}

TEST(SystemCommandTest, FindTakesTheFirstExecutableFileOnThePath)
{
    testsupport::TempDir dir;
    for (const char* folder : {"a", "b", "c"}) {
        std::filesystem::create_directory(dir.File(folder));
    }
    MakeProgram(dir.File("a/tool"), 0644);              // not executable
    std::filesystem::create_directory(dir.File("b/tool"));  // a folder
    MakeProgram(dir.File("c/tool"), 0755);

    const SearchPath path(dir.File("a") + ":" + dir.File("b") + ":" + dir.File("c"));
    EXPECT_EQ(SystemCommand::Find("tool"), dir.File("c/tool"));
    EXPECT_EQ(SystemCommand::Find("absent"), std::nullopt);
}

TEST(SystemCommandTest, FindNeverLooksInTheWorkingFolder)
{
    testsupport::TempDir dir;
    MakeProgram(dir.File("tool"), 0755);
    const std::string saved = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    for (const char* value : {"", ":", "::"}) {
        const SearchPath path(value);
        EXPECT_EQ(SystemCommand::Find("tool"), std::nullopt) << "PATH=" << value;
    }
    std::filesystem::current_path(saved);
}

}  // namespace
