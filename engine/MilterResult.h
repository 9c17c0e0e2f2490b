#pragma once
// The verdict of the filter pipeline on one mail, as the SMTP session acts
// on it.

enum class MilterResult : int {
    kDiscard = 0,        // refuse (554)
    kDiscardAgain = 1,   // refuse again, without a tracking row
    kContinue = 2,       // deliver
    kTempFail = 3,       // defer (451)
    kTempFailAgain = 4,  // defer again, without a tracking row
    kPassThrough = 5,    // deliver whatever the filters said
};
