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

// "<file> TAB <done> TAB <total>"; none for a row of another form.
std::optional<ImportProgress::Stopped> ReadRow(const std::string& value)
{
    const size_t first = value.find(kSeparator);
    const size_t second = first == std::string::npos ? first : value.find(kSeparator, first + 1);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<int> done = WholeNumber::ReadCount(value.substr(first + 1, second - first - 1));
    const std::optional<int> total = WholeNumber::ReadCount(value.substr(second + 1));
    if (!done || !total) {
        return std::nullopt;
    }
    return ImportProgress::Stopped{value.substr(0, first), static_cast<size_t>(*done), static_cast<size_t>(*total)};
}

}  // namespace

ImportProgress::ImportProgress(std::string fileName, size_t total)
    : m_name(NextName()), m_fileName(std::move(fileName)), m_total(total)
{
    try {
        Write(0);
        m_recorded = true;
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ImportProgress - the %s import goes on unrecorded - %s", m_fileName.c_str(),
                         e.what());
    }
}

ImportProgress::~ImportProgress()
{
    if (!m_recorded) {
        return;
    }
    try {
        ZarnDatabase().Execute("delete from configure where name = " + SqlLite::Quote(m_name) + ";");
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ImportProgress - the record of the %s import stays - %s",
                         m_fileName.c_str(), e.what());
    }
}

void ImportProgress::Record(size_t done)
{
    if (m_recorded) {
        Write(done);
    }
}

void ImportProgress::Write(size_t done)
{
    const std::string value = m_fileName + kSeparator + std::to_string(done) + kSeparator + std::to_string(m_total);
    ZarnDatabase().Execute("insert or replace into configure (group_id, name, value) values (" +
                           std::to_string(kStateGroup) + ", " + SqlLite::Quote(m_name) + ", " +
                           SqlLite::Quote(value) + ");");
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
            if (const std::optional<Stopped> import = row.empty() ? std::nullopt : ReadRow(row.front().second)) {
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
    return StringFormat("The %s import stopped at %zu of %zu values: the program ended during it. The values stored "
                        "stay in the list; import the file again to add the rest.",
                        stopped.fileName.c_str(), stopped.done, stopped.total)
        .ToString();
}
