#include "database/LockWaitBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using std::chrono::seconds;

constexpr seconds kBudget{30};
constexpr seconds kNamedAfter{1};

// A thread's wait for the lock beginning or ending, seconds after the
// stop's start.
struct Event {
    int at;
    bool began;
};

// The stop's writers share one wait for the lock: it is spent by the time
// during which any of them waited, as the clock on the wall runs, however
// many wait at once.
TEST(LockWaitBudgetTest, TheWaitIsSpentByTheTimeAnyWriterWaited)
{
    const struct {
        const char* name;
        std::vector<Event> events;
        int look;
        bool waitOn;
    } cases[] = {
        {"two side by side, half the budget", {{0, true}, {0, true}}, 15, true},
        {"two side by side, just under it", {{0, true}, {0, true}}, 29, true},
        {"two side by side, all of it", {{0, true}, {0, true}}, 30, false},
        {"three side by side", {{0, true}, {1, true}, {2, true}}, 29, true},
        {"one after the other, just under it", {{0, true}, {10, false}, {20, true}}, 39, true},
        {"one after the other, all of it", {{0, true}, {10, false}, {20, true}}, 40, false},
        {"overlapping, just under it", {{0, true}, {10, true}, {20, false}}, 29, true},
        {"overlapping, all of it", {{0, true}, {10, true}, {20, false}}, 30, false},
        {"a gap in which none waited is not spent", {{0, true}, {5, false}, {100, true}}, 124, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LockWaitBudget::Time start{};
        LockWaitBudget budget(kBudget, kNamedAfter);
        budget.Switch(true, start);
        for (const Event& event : c.events) {
            if (event.began) {
                budget.Began(start + seconds(event.at));
            } else {
                budget.Ended(start + seconds(event.at));
            }
        }
        EXPECT_EQ(budget.Draw(start + seconds(c.look)).waitOn, c.waitOn);
    }
}

// A wait under way when the stop begins draws on the budget from then on;
// switched off, every wait runs its own course.
TEST(LockWaitBudgetTest, TheBudgetCountsFromTheSwitchAndOnlyWhileOn)
{
    const LockWaitBudget::Time start{};
    LockWaitBudget budget(kBudget, kNamedAfter);
    budget.Began(start);
    EXPECT_TRUE(budget.Draw(start + seconds(100)).waitOn) << "off";
    budget.Switch(true, start + seconds(100));
    EXPECT_TRUE(budget.Draw(start + seconds(129)).waitOn);
    EXPECT_FALSE(budget.Draw(start + seconds(130)).waitOn);
    budget.Switch(false, start + seconds(130));
    EXPECT_TRUE(budget.Draw(start + seconds(500)).waitOn);
    // Switched on again: a new budget.
    budget.Switch(true, start + seconds(500));
    EXPECT_TRUE(budget.Draw(start + seconds(529)).waitOn);
}

// The log names the wait once it has lasted a second and says once that it
// is spent, whichever of the waiting threads looks first.
TEST(LockWaitBudgetTest, TheWaitIsNamedOnceAndItsEndSaidOnce)
{
    const LockWaitBudget::Time start{};
    LockWaitBudget budget(kBudget, kNamedAfter);
    budget.Switch(true, start);
    budget.Began(start);
    budget.Began(start);
    const LockWaitBudget::Look early = budget.Draw(start + std::chrono::milliseconds(999));
    EXPECT_FALSE(early.sayWaiting);
    const LockWaitBudget::Look first = budget.Draw(start + kNamedAfter);
    const LockWaitBudget::Look second = budget.Draw(start + kNamedAfter);
    EXPECT_TRUE(first.sayWaiting);
    EXPECT_FALSE(second.sayWaiting);
    EXPECT_FALSE(first.saySpent);
    const LockWaitBudget::Look spent = budget.Draw(start + kBudget);
    const LockWaitBudget::Look after = budget.Draw(start + kBudget + seconds(1));
    EXPECT_FALSE(spent.waitOn);
    EXPECT_TRUE(spent.saySpent);
    EXPECT_FALSE(after.waitOn);
    EXPECT_FALSE(after.saySpent);
    // A look that finds the budget spent at once says both, in order.
    LockWaitBudget jumped(kBudget, kNamedAfter);
    jumped.Switch(true, start);
    jumped.Began(start);
    const LockWaitBudget::Look both = jumped.Draw(start + seconds(60));
    EXPECT_TRUE(both.sayWaiting);
    EXPECT_TRUE(both.saySpent);
}

}  // namespace
