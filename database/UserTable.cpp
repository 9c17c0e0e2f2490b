#include "database/UserTable.h"

#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/PasswordHash.h"
#include "database/SQLiteException.h"
#include "framework/ChangeMark.h"
#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexReadWriteInstance.h"
#include "framework/MutexWrite.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr const char* kUserQuery =
    "select user_id, user_name, user_password, user_email, user_alias, user_active, user_known_addresses from user "
    "order by user_name;";
constexpr const char* kDigestQueueQuery =
    "select q1.queue_id, q1.user_id, u1.user_email, u1.user_alias, q1.report_since, q1.aliases_sent "
    "from digest_queue q1 "
    "   inner join user u1 on q1.user_id = u1.user_id    order by q1.queue_id limit 1";
constexpr int kUserColumns = 7;
constexpr int kDigestQueueColumns = 6;

struct UserCache {
    MutexReadWriteInstance lock;  // guards users and the loads
    UserTable::Users users;
    ChangeMark mark;
};

UserCache& Cache()
{
    static UserCache cache;
    return cache;
}

// Held from the check of a name to its write: two look-alike names added
// at once cannot both find themselves free.
std::mutex& NameWrites()
{
    static std::mutex lock;
    return lock;
}

std::string Column(char** values, int index, const char* nullValue)
{
    return values[index] != nullptr ? values[index] : nullValue;
}

const char* ReasonText(UserTable::NameCheck check)
{
    switch (check) {
        case UserTable::NameCheck::kEmpty:
            return "an empty name";
        case UserTable::NameCheck::kUnprintable:
            return "a name with control or invisible characters";
        case UserTable::NameCheck::kTooLong:
            return "a name too long";
        case UserTable::NameCheck::kAdministrator:
            return "the administrator's name";
        case UserTable::NameCheck::kTaken:
            return "another user's name";
        case UserTable::NameCheck::kFree:
            break;
    }
    return "a free name";
}

int IdColumn(char** values, int index)
{
    return StringToIntDefault(Column(values, index, "0"), 0);
}

// The stored form of a password given in clear; a stored form passes as it
// is, so a record read back can be written again unchanged.
std::string StoredPassword(const std::string& password)
{
    return PasswordHash::IsHashed(password) ? password : PasswordHash::Hash(password);
}

std::string UserValues(const std::string& name, const std::string& stored, const std::string& email,
                       const std::string& alias, const std::string& active)
{
    return SqlLite::Quote(name) + ", " + SqlLite::Quote(stored) + ", " + SqlLite::Quote(email) + ", " +
           SqlLite::Quote(alias) + ", " + SqlLite::Quote(active);
}

}  // namespace

void UserTable::Create()
{
    TraceInstance trace("UserTable::Create");
    try {
        m_reading = Reading::kNothing;
        Execute(kUserQuery);
        RaiseChangeCount();
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::Create - failed - %s", e.what());
    }
}

bool UserTable::New(const std::string& name, const std::string& password, const std::string& email,
                    const std::string& alias, const std::string& active)
{
    TraceInstance trace("UserTable::New");
    // Hashing takes long: done before the names are held.
    const std::string stored = StoredPassword(password);
    std::lock_guard<std::mutex> names(NameWrites());
    if (!IsFree(name, 0, "UserTable::New")) {
        return false;
    }
    try {
        Execute(
            "insert into user (user_group_id, user_name, user_password, user_email, user_alias, user_active) "
            "values(" +
            std::to_string(static_cast<int>(UserGroup::kUsers)) + ", " +
            UserValues(AccountName::Trimmed(name), stored, email, alias, active) + ");");
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::New - failed - %s", e.what());
        return false;
    }
    RaiseChangeCount();
    return true;
}

bool UserTable::Update(int userId, const std::string& name, const std::optional<std::string>& password,
                       const std::string& email, const std::string& alias, const std::string& active)
{
    TraceInstance trace("UserTable::Update");
    const std::string newPassword = password ? ", user_password = " + Quote(StoredPassword(*password)) : std::string();
    std::lock_guard<std::mutex> names(NameWrites());
    if (!IsFree(name, userId, "UserTable::Update")) {
        return false;
    }
    int changed = 0;
    try {
        changed = ChangedRows("update user set user_name = " + Quote(AccountName::Trimmed(name)) + newPassword +
                              ", user_email = " + Quote(email) + ", user_alias = " + Quote(alias) +
                              ", user_active = " + Quote(active) + " where user_id = " + std::to_string(userId) +
                              " returning user_id;");
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::Update - failed - %s", e.what());
        return false;
    }
    RaiseChangeCount();
    return changed == 1;
}

namespace {

// The column of each field, in the order the edit's query reads them (as
// UserItem holds them, NULL as it reads it).
constexpr const char* kEditColumns[] = {"user_name", "user_password", "user_email", "user_alias", "user_active"};

const char* ColumnOf(UserTable::Field field)
{
    return kEditColumns[static_cast<size_t>(field)];
}

// Each field as ReadUser and UpdateEdited's check read it.
constexpr const char* kReadForms[] = {"coalesce(user_name, 'NULL')", "coalesce(user_password, 'NULL')",
                                      "coalesce(user_email, '')", "coalesce(user_alias, '')",
                                      "coalesce(user_active, '0')"};

}  // namespace

UserTable::Edited UserTable::UpdateEdited(int userId, const std::vector<Edit>& edits)
{
    TraceInstance trace("UserTable::UpdateEdited");
    Edited result;
    std::lock_guard<std::mutex> names(NameWrites());
    // Checked before the file is held, as for Update: the names held keep
    // the check true until the write.
    for (const Edit& edit : edits) {
        if (edit.field == Field::kName && !IsFree(edit.value, userId, "UserTable::UpdateEdited")) {
            result.check = CheckName(edit.value, userId);
            return result;
        }
    }
    try {
        RunInImmediateTransaction([&] {
            ZarnDatabase file;
            SqlRows rows;
            if (file.RunQuery(rows, "select coalesce(user_name, 'NULL'), coalesce(user_password, 'NULL'), "
                                    "coalesce(user_email, ''), coalesce(user_alias, ''), coalesce(user_active, '0') "
                                    "from user where user_id = " + std::to_string(userId) + ";") != 1) {
                result.missing = true;
                return;
            }
            std::string assignments;
            for (const Edit& edit : edits) {
                if (rows.front()[static_cast<size_t>(edit.field)].second != edit.shown) {
                    result.changed = edit.field;
                    return;
                }
                const bool name = edit.field == Field::kName;
                assignments += std::string(assignments.empty() ? "" : ", ") + ColumnOf(edit.field) + " = " +
                               Quote(name ? AccountName::Trimmed(edit.value) : edit.value);
            }
            if (!assignments.empty()) {
                Execute("update user set " + assignments + " where user_id = " + std::to_string(userId) + ";");
            }
            result.stored = true;
        });
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::UpdateEdited - failed - %s", e.what());
        return {};
    }
    if (result.stored) {
        RaiseChangeCount();
    }
    return result;
}

bool UserTable::IsAdministratorName(const std::string& name)
{
    const std::string administrator = ConfigureTable::Text(setting::kAdminUsername);
    return !AccountName::Trimmed(administrator).empty() && AccountName::Same(name, administrator);
}

bool UserTable::LooksLikeAdministrator(const std::string& name)
{
    const std::string administrator = ConfigureTable::Text(setting::kAdminUsername);
    return !AccountName::Trimmed(administrator).empty() && AccountName::LookAlike(name, administrator);
}

bool UserTable::HasName(const std::string& name)
{
    return TakenBy(name, 0);
}

bool UserTable::TakenBy(const std::string& name, int exceptUserId)
{
    for (const Pointer<UserItem>& user : GetUsers()) {
        if (user->GetUserId() != exceptUserId && AccountName::LookAlike(user->GetName(), name)) {
            return true;
        }
    }
    return false;
}

Pointer<UserItem> UserTable::FindByLogin(const std::string& name)
{
    const Users users = GetUsers();
    for (const Pointer<UserItem>& user : users) {
        if (user->GetName() == name) {
            return user;
        }
    }
    for (const Pointer<UserItem>& user : users) {
        if (AccountName::Same(user->GetName(), name)) {
            return user;
        }
    }
    return {};
}

Pointer<UserItem> UserTable::FindByKey(const std::string& lowerCaseName)
{
    for (const Pointer<UserItem>& user : GetUsers()) {
        if (ToLower(user->GetName()) == lowerCaseName) {
            return user;
        }
    }
    return {};
}

bool UserTable::SetKnownAddresses(int userId, const std::string& addresses)
{
    if (!ExecuteOrLog("update user set user_known_addresses = " + Quote(addresses) +
                          " where user_id = " + std::to_string(userId) + ";",
                      "UserTable::SetKnownAddresses")) {
        return false;
    }
    RaiseChangeCount();
    return true;
}

namespace {

// What every account name must be, whoever holds it.
std::optional<UserTable::NameCheck> FormOf(const std::string& trimmed)
{
    if (AccountName::IsBlank(trimmed)) {
        return UserTable::NameCheck::kEmpty;
    }
    if (!AccountName::IsPrintable(trimmed)) {
        return UserTable::NameCheck::kUnprintable;
    }
    if (!AccountName::IsShortEnough(trimmed)) {
        return UserTable::NameCheck::kTooLong;
    }
    return std::nullopt;
}

}  // namespace

UserTable::NameCheck UserTable::CheckName(const std::string& name, int userId)
{
    const std::string trimmed = AccountName::Trimmed(name);
    if (const std::optional<NameCheck> form = FormOf(trimmed)) {
        return *form;
    }
    if (LooksLikeAdministrator(trimmed)) {
        return NameCheck::kAdministrator;
    }
    return TakenBy(trimmed, userId) ? NameCheck::kTaken : NameCheck::kFree;
}

UserTable::NameCheck UserTable::CheckAdministratorName(const std::string& name)
{
    const std::string trimmed = AccountName::Trimmed(name);
    if (const std::optional<NameCheck> form = FormOf(trimmed)) {
        return *form;
    }
    // A user row that already shares the present name, left by an older
    // version, can never log in: keeping that name is no conflict.
    return !IsAdministratorName(trimmed) && TakenBy(trimmed, 0) ? NameCheck::kTaken : NameCheck::kFree;
}

UserTable::AdministratorWrite UserTable::SetAdministrator(const std::string& name, const std::string& passwordHash,
                                                          const ConfigureTable::Values& shown)
{
    TraceInstance trace("UserTable::SetAdministrator");
    std::lock_guard<std::mutex> names(NameWrites());
    const NameCheck check = CheckAdministratorName(name);
    if (check != NameCheck::kFree) {
        fwk::Logger::Log(fwk::kLogWarning, "UserTable::SetAdministrator - refused: %s", ReasonText(check));
        return {check, false, {}};
    }
    const ConfigureTable::Checked written = ConfigureTable().UpdateChecked(
        {{std::string(setting::kAdminUsername.name), AccountName::Trimmed(name)},
         {std::string(setting::kAdminPassword.name), passwordHash}},
        [](const ConfigureTable::Stored&) { return std::string(); }, shown);
    return {NameCheck::kFree, written.stored, written.changed};
}

bool UserTable::IsFree(const std::string& name, int userId, const char* place)
{
    const NameCheck check = CheckName(name, userId);
    if (check == NameCheck::kFree) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogWarning, "%s - refused: %s", place, ReasonText(check));
    return false;
}

bool UserTable::Delete(int userId)
{
    TraceInstance trace("UserTable::Delete");
    return DeleteRow("delete from user where user_id = " + std::to_string(userId) + " returning user_id;");
}

bool UserTable::Delete(int userId, const std::vector<Shown>& shown)
{
    TraceInstance trace("UserTable::Delete");
    std::string sql = "delete from user where user_id = " + std::to_string(userId);
    for (const Shown& field : shown) {
        sql += std::string(" and ") + kReadForms[static_cast<size_t>(field.field)] + " = " + Quote(field.value);
    }
    return DeleteRow(sql + " returning user_id;");
}

bool UserTable::DeleteRow(const std::string& sql)
{
    int changed = 0;
    try {
        changed = ChangedRows(sql);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::Delete - failed - %s", e.what());
        return false;
    }
    RaiseChangeCount();
    return changed == 1;
}

void UserTable::Load()
{
    UserCache& cache = Cache();
    if (!cache.mark.Stale()) {
        return;
    }
    const int count = cache.mark.Count();
    cache.users.clear();
    m_reading = Reading::kUsers;
    try {
        Execute(kUserQuery);
    } catch (...) {
        m_reading = Reading::kNothing;
        throw;
    }
    m_reading = Reading::kNothing;
    cache.mark.Built(count);
}

Pointer<UserItem> UserTable::ReadUser(int userId)
{
    TraceInstance trace("UserTable::ReadUser");
    ZarnDatabase file;
    SqlRows rows;
    // The same forms of empty values as the cache's load and UpdateEdited's check.
    if (file.RunQuery(rows, "select coalesce(user_name, 'NULL'), coalesce(user_password, 'NULL'), "
                            "coalesce(user_email, ''), coalesce(user_alias, ''), coalesce(user_active, '0') "
                            "from user where user_id = " + std::to_string(userId) + ";") != 1) {
        return {};
    }
    const SqlRow& row = rows.front();
    return MakePointer<UserItem>(userId, row[0].second, row[1].second, row[2].second, row[3].second, row[4].second);
}

UserTable::Users UserTable::GetUsers()
{
    TraceInstance trace("UserTable::GetUsers");
    UserCache& cache = Cache();
    {
        MutexWrite lock(cache.lock);
        Load();
    }
    MutexRead lock(cache.lock);
    return cache.users;
}

bool UserTable::Authenticate(const std::string& name, const std::string& password)
{
    TraceInstance trace("UserTable::Authenticate");
    if (name.empty() || password.empty()) {
        return false;
    }
    const int failureCost = FailedLoginCost();
    const Pointer<UserItem> user = FindByLogin(name);
    if (!user) {
        PasswordHash::Spend(failureCost);
        return false;
    }
    // Inactive users go through the same check, so the answer's timing
    // does not tell an inactive account from a wrong password.
    const std::string& stored = user->GetPassword();
    const PasswordHash::Result result = PasswordHash::Check(password, stored);
    const bool accepted = result != PasswordHash::Result::kWrong && user->IsActive();
    if (!accepted) {
        PasswordHash::Spend(failureCost - PasswordHash::CostOf(stored));
    }
    if (result == PasswordHash::Result::kRightStoredInClear || (accepted && PasswordHash::NeedsRehash(stored))) {
        Rehash(*user, password);
    }
    return accepted;
}

int UserTable::FailedLoginCost()
{
    int cost = PasswordHash::CostOf(ConfigureTable::Text(setting::kAdminPassword));
    for (const Pointer<UserItem>& user : GetUsers()) {
        cost = std::max(cost, PasswordHash::CostOf(user->GetPassword()));
    }
    return cost;
}

void UserTable::Rehash(const UserItem& user, const std::string& password)
{
    try {
        // Only while the clear value is still the stored one: a password
        // changed meanwhile is not overwritten.
        Execute("update user set user_password = " + Quote(PasswordHash::Hash(password)) +
                " where user_id = " + std::to_string(user.GetUserId()) +
                " and user_password = " + Quote(user.GetPassword()) + ";");
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::Authenticate - failed - %s", e.what());
        return;
    }
    RaiseChangeCount();
}

std::string UserTable::GetAlias(const std::string& name)
{
    TraceInstance trace("UserTable::GetAlias");
    if (name.empty()) {
        return "";
    }
    for (const Pointer<UserItem>& user : GetUsers()) {
        if (user->GetName() == name) {
            return user->GetAlias();
        }
    }
    return "";
}

void UserTable::PopulateDigestQueue(const std::string& reportSince)
{
    TraceInstance trace("UserTable::PopulateDigestQueue");
    try {
        Execute("delete from digest_queue;");
        Execute("insert into digest_queue (user_id, report_since) select user_id, " + Quote(reportSince) +
                " from user where user_email <> '' and user_active = '1' order by user_id;");
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "UserTable::PopulateDigestQueue - failed - %s", e.what());
    }
}

Pointer<UserItem> UserTable::DigestQueueFirst()
{
    TraceInstance trace("UserTable::DigestQueueFirst");
    m_digestItem = nullptr;
    m_reading = Reading::kDigestQueue;
    ExecuteOrLog(kDigestQueueQuery, "UserTable::DigestQueueFirst");
    m_reading = Reading::kNothing;
    return m_digestItem;
}

void UserTable::DigestQueueAliasesSent(int queueId, int count)
{
    TraceInstance trace("UserTable::DigestQueueAliasesSent");
    ExecuteOrLog("update digest_queue set aliases_sent = " + std::to_string(count) +
                     " where queue_id = " + std::to_string(queueId) + ";",
                 "UserTable::DigestQueueAliasesSent");
}

void UserTable::DigestQueueClear()
{
    TraceInstance trace("UserTable::DigestQueueClear");
    ExecuteOrLog("delete from digest_queue;", "UserTable::DigestQueueClear");
}

void UserTable::DigestQueueDelete(int queueId)
{
    TraceInstance trace("UserTable::DigestQueueDelete");
    ExecuteOrLog("delete from digest_queue where queue_id = " + std::to_string(queueId) + ";", "UserTable::DigestQueueDelete");
}

int UserTable::doCallBack(int argc, char** values, char** names)
{
    if (argc == kUserColumns && m_reading == Reading::kUsers) {
        // Runs inside Load, under the cache's write lock.
        Cache().users.push_back(MakePointer<UserItem>(IdColumn(values, 0), Column(values, 1, "NULL"),
                                                      Column(values, 2, "NULL"), Column(values, 3, ""),
                                                      Column(values, 4, ""), Column(values, 5, "0"),
                                                      Column(values, 6, "")));
    } else if (argc == kDigestQueueColumns && m_reading == Reading::kDigestQueue) {
        m_digestItem = MakePointer<UserItem>(IdColumn(values, 0), IdColumn(values, 1), Column(values, 2, ""),
                                             Column(values, 3, ""), Column(values, 4, ""), IdColumn(values, 5));
    }
    return 0;
}

void UserTable::RaiseChangeCount()
{
    Cache().mark.Changed();
}
