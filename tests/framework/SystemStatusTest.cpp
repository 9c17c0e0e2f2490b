#include "framework/SystemStatus.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::pair<int, std::string> Read(const SystemStatus& board)
{
    int index = -1;
    std::string text;
    board.GetStatus(index, text);
    return {index, text};
}

}  // namespace

TEST(SystemStatusTest, ShowsTheSlotPostedLast)
{
    SystemStatus board;
    EXPECT_EQ(Read(board), std::make_pair(0, std::string()));

    board.SetStatus(0, " Starting...");
    board.SetStatus(1, " cloud service unreachable");
    board.SetStatus(4, " No MTA server available");
    EXPECT_EQ(Read(board), std::make_pair(4, std::string(" No MTA server available")));

    // An empty text makes the slot current and keeps what it held.
    board.SetStatus(1, "");
    EXPECT_EQ(Read(board), std::make_pair(1, std::string(" cloud service unreachable")));
    board.SetStatus(0, "");
    EXPECT_EQ(Read(board), std::make_pair(0, std::string(" Starting...")));
    board.SetStatus(0, " ok...");
    EXPECT_EQ(Read(board), std::make_pair(0, std::string(" ok...")));
    board.SetStatus(9, "");
    EXPECT_EQ(Read(board), std::make_pair(9, std::string()));
}

// The end of start-up turns " Starting..." into " ok..." without hiding a
// problem posted while it ran.
TEST(SystemStatusTest, ReplacingATextKeepsTheSlotShown)
{
    SystemStatus board;
    board.SetStatus(0, " Starting...");
    board.SetStatusText(0, " ok...");
    EXPECT_EQ(Read(board), std::make_pair(0, std::string(" ok...")));

    board.SetStatus(0, " Starting...");
    board.SetStatus(2, " MTA proxy cannot listen");
    board.SetStatusText(0, " ok...");
    EXPECT_EQ(Read(board), std::make_pair(2, std::string(" MTA proxy cannot listen")));
    board.SetStatus(0, "");
    EXPECT_EQ(Read(board), std::make_pair(0, std::string(" ok...")));
}

TEST(SystemStatusTest, AnIndexOutsideTheSlotsChangesNothing)
{
    SystemStatus board;
    board.SetStatus(4, " No MTA server available");
    for (const int index : {-1, 10, 1000}) {
        board.SetStatus(index, " lost");
        board.SetStatusText(index, " lost");
        EXPECT_EQ(Read(board), std::make_pair(4, std::string(" No MTA server available"))) << index;
    }
}

TEST(SystemStatusTest, AWithdrawnProblemLeavesTheBoardOnlyWhileItIsStillTheSlotsText)
{
    SystemStatus board;
    board.SetStatus(0, " ok...");
    board.SetStatus(4, " No MTA server available");
    board.Withdraw(4, " No MTA server available");
    EXPECT_EQ(Read(board), std::make_pair(0, std::string(" ok...")));

    // Another problem in the slot, or another slot shown, stays as it is.
    board.SetStatus(4, " No Working Domains please update Settings->Domains");
    board.Withdraw(4, " No MTA server available");
    EXPECT_EQ(Read(board), std::make_pair(4, std::string(" No Working Domains please update Settings->Domains")));
    board.SetStatus(4, " No MTA server available");
    board.SetStatus(5, " Tracking rows cannot be written: database full or read-only");
    board.Withdraw(4, " No MTA server available");
    EXPECT_EQ(Read(board), std::make_pair(5, std::string(" Tracking rows cannot be written: database full or read-only")));
    board.SetStatus(4, "");
    EXPECT_EQ(Read(board), std::make_pair(4, std::string()));
}

TEST(SystemStatusTest, ProcessWideBoard)
{
    SetSystemStatus(0, " Starting...");
    SetSystemStatus(4, " No MTA server available");
    std::string text;
    EXPECT_EQ(GetSystemStatus(text), 4);
    EXPECT_EQ(text, " No MTA server available");

    SetSystemStatus(0, "");
    EXPECT_EQ(GetSystemStatus(text), 0);
    EXPECT_EQ(text, " Starting...");
}
