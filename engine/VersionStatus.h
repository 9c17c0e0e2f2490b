#pragma once
// What the last update check learnt of the newest release: "VersionNumber"
// and "VersionURL", empty until a check succeeded. The housekeeping task
// runs the check (CollectVersionStatus); the login page reads the values to
// show a newer version. The values are the update server's text as it came:
// a page escapes them like any outside text.
//
// Thread safety: every access takes the instance's lock and readers get
// copies, so the task thread may write while web threads read.

#include "framework/MutexReadWriteInstance.h"

#include <map>
#include <string>

class VersionStatus {
public:
    static constexpr const char* kProductKey = "zarn";
    static constexpr const char* kVersionNumber = "VersionNumber";
    static constexpr const char* kVersionURL = "VersionURL";
    static constexpr int kTimeoutMs = 5000;

    VersionStatus() = default;
    virtual ~VersionStatus() = default;

    VersionStatus(const VersionStatus&) = delete;
    VersionStatus& operator=(const VersionStatus&) = delete;

    // Fetches the version record and stores both values of the product's
    // element; a missing element or value stores the empty text. A failed
    // fetch throws and keeps the values of the last check.
    void Collect(const std::string& productKey, const std::string& host, const std::string& file,
                 const std::string& port);

    [[nodiscard]] std::string GetValue(const std::string& name, const std::string& defaultValue);
    void SetValue(const std::string& name, const std::string& value);

    // The process-wide instance.
    static VersionStatus& Instance();

private:
    std::map<std::string, std::string> m_values;
    MutexReadWriteInstance m_lock;
};

// The update check on the process-wide instance with the product key. An
// empty host means no update server: nothing is fetched.
void CollectVersionStatus(const std::string& host, const std::string& file, const std::string& port);
