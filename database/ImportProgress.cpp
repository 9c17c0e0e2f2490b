#include "database/ImportProgress.h"

#include "database/ZarnDatabase.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/WholeNumber.h"

#include <atomic>
#include <optional>
#include <utility>

namespace {

// The settings' group of rows that are no setting of an administrator.
constexpr int kStateGroup = 8;
constexpr char kSeparator = '\t';

std::string NextName()
{
    static std::atomic<unsigned> imports{0};
    return ImportProgress::kRowPrefix + std::to_string(++imports);
}

// What an older version's record holds: "<the list's file> TAB <done> TAB
// <total>", values.
constexpr size_t kOlderFields = 3;
// "<file> TAB <done> TAB <total> TAB <list> TAB <rows>".
constexpr size_t kFields = 5;
constexpr const char* kOlderRows = "values";

std::vector<std::string> Fields(const std::string& value)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end = value.find(kSeparator); end != std::string::npos; end = value.find(kSeparator, start)) {
        fields.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    fields.push_back(value.substr(start));
    return fields;
}

// None for a row of another form.
std::optional<ImportProgress::Stopped> ReadRow(const std::string& value)
{
    std::vector<std::string> fields = Fields(value);
    if (fields.size() != kOlderFields && fields.size() != kFields) {
        return std::nullopt;
    }
    const std::optional<int> done = WholeNumber::ReadCount(fields[1]);
    const std::optional<int> total = WholeNumber::ReadCount(fields[2]);
    if (!done || !total) {
        return std::nullopt;
    }
    ImportProgress::Import import{std::move(fields[0]), "", kOlderRows};
    if (fields.size() == kFields) {
        import.list = std::move(fields[3]);
        import.rows = std::move(fields[4]);
    }
    return ImportProgress::Stopped{std::move(import), static_cast<size_t>(*done), static_cast<size_t>(*total)};
}

// A text of a record's field: a tab or a line end of a file's name would
// cut the record's fields or the log's line.
std::string FieldText(const std::string& text)
{
    std::string field = text;
    for (char& c : field) {
        if (c == kSeparator || c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return field;
}

}  // namespace

ImportProgress::ImportProgress(Import import, size_t total)
    : m_name(NextName()), m_import(std::move(import)), m_total(total)
{
    if (m_total == 0) {
        return;
    }
    try {
        Write(0);
        m_recorded = true;
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ImportProgress - the import into %s goes on unrecorded - %s",
                         m_import.list.c_str(), e.what());
    }
}

ImportProgress::~ImportProgress()
{
    if (!m_recorded) {
        return;
    }
    try {
        Remove();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ImportProgress - the record of the import into %s stays - %s",
                         m_import.list.c_str(), e.what());
    }
}

void ImportProgress::Record(size_t done)
{
    if (!m_recorded) {
        return;
    }
    // A program killed after this commit has nothing left to import.
    if (done >= m_total) {
        Remove();
        return;
    }
    Write(done);
}

void ImportProgress::Write(size_t done)
{
    const std::string value = FieldText(m_import.file) + kSeparator + std::to_string(done) + kSeparator +
                              std::to_string(m_total) + kSeparator + FieldText(m_import.list) + kSeparator +
                              FieldText(m_import.rows);
    ZarnDatabase().Execute("insert or replace into configure (group_id, name, value) values (" +
                           std::to_string(kStateGroup) + ", " + SqlLite::Quote(m_name) + ", " +
                           SqlLite::Quote(value) + ");");
}

void ImportProgress::Remove()
{
    ZarnDatabase().Execute("delete from configure where name = " + SqlLite::Quote(m_name) + ";");
}

std::vector<ImportProgress::Stopped> ImportProgress::TakeStopped()
{
    std::vector<Stopped> stopped;
    const std::string prefix = kRowPrefix;
    const std::string rows = "configure where substr(name, 1, " + std::to_string(prefix.size()) +
                             ") = " + SqlLite::Quote(prefix);
    try {
        ZarnDatabase database;
        SqlRows found;
        database.RunQuery(found, "select value from " + rows + ";");
        for (const SqlRow& row : found) {
            const std::optional<Stopped> import = row.empty() ? std::nullopt : ReadRow(row.front().second);
            if (import && import->done < import->total) {
                stopped.push_back(*import);
            }
        }
        if (!found.empty()) {
            database.Execute("delete from " + rows + ";");
        }
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ImportProgress::TakeStopped - failed - %s", e.what());
    }
    return stopped;
}

std::string ImportProgress::Describe(const Stopped& stopped)
{
    const Import& import = stopped.import;
    std::string what;
    if (import.list.empty()) {
        what = "The " + import.file + " import";
    } else if (import.file.empty()) {
        what = "The import into " + import.list;
    } else {
        what = "The import of " + import.file + " into " + import.list;
    }
    return what + StringFormat(" stopped at %zu of %zu %s: the program ended during it. The %s stored stay in the "
                               "list; import the file again to add the rest.",
                               stopped.done, stopped.total, import.rows.c_str(), import.rows.c_str())
                      .ToString();
}
