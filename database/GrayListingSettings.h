#pragma once
// The process-wide grey-listing settings: how a mail's grey-listing key is
// made (from sender, recipients and subject, or from the mail's own
// fingerprint) and the window in which a retry is let through. Start-up
// reads them once from the settings store, before the database opens and
// before any mail arrives; until then the defaults hold. Nothing changes
// them while the service runs.
//
// Thread safety: the values are atomics, read from any thread without a
// lock.

#include "framework/SettingsTable.h"

class GrayListingSettings {
public:
    static constexpr int kDefaultTripletKey = setting::kTrippletMd5.DefaultInt();
    static constexpr int kDefaultWindowMinMinutes = setting::kGreyWindowMin.DefaultInt();
    static constexpr int kDefaultWindowMaxHours = setting::kGreyWindowMax.DefaultInt();

    struct Values {
        // On: the key is the MD5 of sender, recipients and subject.
        bool tripletKey = true;
        // A retry must come more than this long after the first attempt...
        int windowMinMinutes = kDefaultWindowMinMinutes;
        // ...and less than this long after it.
        int windowMaxHours = kDefaultWindowMaxHours;
    };

    // Reads `tripplet_md5`, `grey_window_min` and `grey_window_max` from the
    // settings store. A negative bound is taken as 0.
    static void Load();

    [[nodiscard]] static Values Get();
};
