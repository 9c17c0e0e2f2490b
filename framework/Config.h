#pragma once
// The process-wide store of the service's own settings (service, tuning and
// path values; the pages edit the database's settings instead). Read once
// from the settings file at start, never written back. Names are
// case-insensitive; each lookup names its default. A version counter moves
// on every load so threads know to re-read their settings.
// Lookups are safe from any thread; Set and reloads take the write lock.

#include "framework/SettingDef.h"

#include <string>
#include <vector>

class Config {
public:
    // Names the application (kept lower-cased) and version, loads the
    // settings file ($ZARN_SETTINGS or /etc/zarn/zarn.conf) and gives the
    // logger its directory and level. Throws ConfigException.
    static void Initialise(const std::string& applicationName, const std::string& versionText);

    // Loads the file's values, then lets those of the subkey section
    // override them when subkey is not empty. The value of a name the
    // program reads loses the blanks around it; a port that is no number
    // from 1 to 65535 is not taken (the row's default applies, and
    // LogSettings says so). Throws ConfigException.
    static void Load(const std::string& path, const std::string& subkey);

    static std::string GetString(const std::string& name, const std::string& defaultText);
    // The default when the value is absent, empty or not a strict integer.
    static int GetInt(const std::string& name, int defaultValue);
    // GetString with a trailing path separator ensured.
    static std::string GetPath(const std::string& name, const std::string& defaultText);
    // The typed reads of a row of the settings table (the file's store);
    // the row's default when the value is absent, and for a number also
    // when it is empty, not a strict integer (blanks around it aside),
    // beyond an int or outside the row's bounds (SettingsTable::ReadInt).
    // Flag: the value is 1.
    static std::string Text(const SettingDef& row);
    static int Int(const SettingDef& row);
    static bool Flag(const SettingDef& row);
    static std::string Path(const SettingDef& row);
    // Text and Flag with the default the pages take where the row names one.
    static std::string Shown(const SettingDef& row);
    static bool ShownFlag(const SettingDef& row);
    // Text for the rows whose default is made at run time.
    static std::string TextOr(const SettingDef& row, const std::string& fallback);
    // A member of a numbered family: the row's name followed by the number.
    static std::string Numbered(const SettingDef& row, int number);
    // Sets a value in memory only.
    static void Set(const std::string& name, const std::string& value);

    static int GetVersion();
    // Logs the application, its version and every setting; the values of
    // secret settings are masked. Then one Warning for each name of the
    // file that no row knows (with the closest row's name where one is
    // close), one for each known name in a section that is not read, and
    // one for each number or flag that does not read as written and each
    // port not taken. Answers
    // the Warnings' texts, for a console to show as well.
    static std::vector<std::string> LogSettings();

    static std::string GetApplicationName();
    static std::string GetVersionText();
};
