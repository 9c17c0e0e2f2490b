#pragma once
// The process-wide store of the service's own settings (service, tuning and
// path values; the pages edit the database's settings instead). Read once
// from the settings file at start, never written back. Names are
// case-insensitive; each lookup names its default. A version counter moves
// on every load so threads know to re-read their settings.
// Lookups are safe from any thread; Set and reloads take the write lock.

#include <string>

class Config {
public:
    // Names the application (kept lower-cased) and version, loads the
    // settings file ($ZARN_SETTINGS or /etc/zarn/zarn.conf) and gives the
    // logger its directory and level. Throws ConfigException.
    static void Initialise(const std::string& applicationName, const std::string& versionText);

    // Loads the file's values, then lets those of the subkey section
    // override them when subkey is not empty. Throws ConfigException.
    static void Load(const std::string& path, const std::string& subkey);

    static std::string GetString(const std::string& name, const std::string& defaultText);
    // The default when the value is absent, empty or not a strict integer.
    static int GetInt(const std::string& name, int defaultValue);
    // GetString with a trailing path separator ensured.
    static std::string GetPath(const std::string& name, const std::string& defaultText);
    // Sets a value in memory only.
    static void Set(const std::string& name, const std::string& value);

    static int GetVersion();
    // Logs the application, its version and every setting; values of names
    // that contain "password" are masked.
    static void LogSettings();

    static std::string GetApplicationName();
    static std::string GetVersionText();
};
