/*
 * Keeps the grey-listing values in one shared object of atomics, which Load overwrites from the
 * settings store and Get copies out one by one, so a Get that overlapped a Load could return a mix
 * of old and new values.
 */
#include "database/GrayListingSettings.h"

#include "framework/Config.h"
#include "framework/SettingsTable.h"

#include <algorithm>
#include <atomic>

namespace {

struct SettingsState {
    std::atomic<bool> tripletKey{GrayListingSettings::kDefaultTripletKey == 1};
    std::atomic<int> windowMinMinutes{GrayListingSettings::kDefaultWindowMinMinutes};
    std::atomic<int> windowMaxHours{GrayListingSettings::kDefaultWindowMaxHours};
};

SettingsState& State()
{
    // Built with the defaults on the first call; C++ runs this initialisation once even when
    // several threads arrive together.
    static SettingsState state;
    return state;
}

}  // namespace

void GrayListingSettings::Load()
{
    SettingsState& state = State();
    state.tripletKey = Config::Flag(setting::kTrippletMd5);
    // A negative count would make SQLite's date modifier unreadable, and no
    // row would ever be found.
    state.windowMinMinutes = std::max(0, Config::Int(setting::kGreyWindowMin));
    state.windowMaxHours = std::max(0, Config::Int(setting::kGreyWindowMax));
}

GrayListingSettings::Values GrayListingSettings::Get()
{
    const SettingsState& state = State();
    return {state.tripletKey.load(), state.windowMinMinutes.load(), state.windowMaxHours.load()};
}
