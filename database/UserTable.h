#pragma once
// The mail users who may log in to the mail views and who get the digest
// mails (table `user`), and the digest thread's work list (`digest_queue`).
// Readers see the users through one process-wide cache that is reloaded
// whenever a write has changed the table since the last load; logins and
// per-user views therefore run no SQL until something changed. Rows that
// another program writes mark it changed through the list watch
// (ListChangeWatch), which each page request consults.
//
// Passwords are stored as salted hashes (PasswordHash). A password still
// stored in clear by an older database is accepted once and replaced by its
// hash at that login. Only active users may log in.
//
// Thread safety: the cache is guarded by one process-wide lock, so objects
// on different threads may be used at the same time; the copies GetUsers
// hands out are walked without a lock. An object (its digest item) belongs
// to the thread that made it.

#include "database/ConfigureTable.h"
#include "database/UserItem.h"
#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"

#include <optional>
#include <string>
#include <vector>

class UserTable : public ZarnDatabase {
public:
    using Users = std::vector<Pointer<UserItem>>;

    static constexpr const char* kActive = "1";
    static constexpr const char* kInactive = "0";

    // Whether a name may be a user's (AccountName): what stands against it.
    enum class NameCheck { kFree, kEmpty, kUnprintable, kTooLong, kAdministrator, kTaken };

    UserTable() = default;

    // Marks the cache stale: the next reader loads the table again.
    static void RaiseChangeCount();

    // Checks that the table can be read and marks the cache stale, so the
    // first reader loads it. A failure is logged.
    void Create();

    // Adds a user to the group Users under the trimmed name. The password is
    // given in clear (a value already in stored form is kept as it is) and
    // stored hashed. False, with the table unchanged, when CheckName finds
    // the name not free, or the write failed.
    [[nodiscard]] bool New(const std::string& name, const std::string& password, const std::string& email,
                           const std::string& alias, const std::string& active);
    // Rewrites the values of the user; the name as for New (another user's
    // name is taken, the user's own is not); the password as for New, or
    // none to keep the stored one. False as for New, and for an id that
    // names no user. The check of a name and its write are one step for
    // New and Update alike: of look-alike names written at once, one wins.
    [[nodiscard]] bool Update(int userId, const std::string& name, const std::optional<std::string>& password,
                const std::string& email, const std::string& alias, const std::string& active);
    // A field of a user's row as an edit form shows it; what a post stores
    // there (a password in its stored form) and the value the form showed,
    // as stored.
    enum class Field { kName, kPassword, kEmail, kAlias, kActive };
    struct Edit {
        Field field;
        std::string value;
        std::string shown;
    };
    struct Edited {
        bool stored = false;
        bool missing = false;                // no user has the id
        NameCheck check = NameCheck::kFree;  // what refused a new name
        std::optional<Field> changed;        // the first field another writer changed
    };
    // Writes only the edited fields of the user, in one step that no other
    // writer enters (the file's write lock, and the names held as for
    // Update): nothing when the user is gone, a field holds another value
    // than its form showed, or a new name is not free. No edit stores
    // nothing and succeeds while the user exists.
    [[nodiscard]] Edited UpdateEdited(int userId, const std::vector<Edit>& edits);
    // Removes the user; queue entries of the user stay until the queue is
    // next rebuilt, but are never handed out. False when the id names no
    // user or the write failed.
    bool Delete(int userId);
    // The same, only while each field shown still holds the value shown (as
    // ReadUser gives it).
    struct Shown {
        Field field;
        std::string value;
    };
    bool Delete(int userId, const std::vector<Shown>& shown);

    // The user of the id as the file holds it now, rows written by another
    // program included, read past the cache; none when no user has the id.
    // A failed read throws SQLiteException.
    [[nodiscard]] Pointer<UserItem> ReadUser(int userId);

    // A copy of the cached users ordered by name (byte order), loading the
    // cache first when a write has changed the table. A failed load throws
    // SQLiteException.
    [[nodiscard]] Users GetUsers();

    // True when the user FindByLogin finds is active and has this password
    // (case-sensitive). Empty names and passwords never match. A right
    // password stored in clear is re-hashed, also for an inactive user; one
    // hashed with another iteration count is re-hashed at a login. Every
    // refusal costs FailedLoginCost() iterations, whatever the name.
    [[nodiscard]] bool Authenticate(const std::string& name, const std::string& password);

    // The iterations of the dearest stored password (the administrator's
    // or a user's): what a failed login costs for any name, so that the
    // time of a refusal tells no name that exists from one that does not,
    // even while the stored hashes have different counts.
    [[nodiscard]] int FailedLoginCost();

    // The administrator's name (setting admin_username), trimmed and in any
    // letter case: never a user's.
    [[nodiscard]] static bool IsAdministratorName(const std::string& name);
    // The administrator's name could be taken for this one (AccountName::LookAlike).
    [[nodiscard]] static bool LooksLikeAdministrator(const std::string& name);
    // A user's name could be taken for this one (AccountName::LookAlike).
    [[nodiscard]] bool HasName(const std::string& name);
    // The user a login name names: the one with exactly this name, else
    // the one whose name is the same once both are trimmed and compared
    // without regard to the case of A to Z (the form the users page stores
    // is trimmed and in lower case); empty for none.
    [[nodiscard]] Pointer<UserItem> FindByLogin(const std::string& name);
    // The user whose name in lower case is this; empty for none.
    [[nodiscard]] Pointer<UserItem> FindByKey(const std::string& lowerCaseName);
    // Stores the addresses the user logged in from lately (UserItem).
    bool SetKnownAddresses(int userId, const std::string& addresses);
    // What keeps the name (trimmed first) from being the user's of that id
    // (0 for a new user).
    [[nodiscard]] NameCheck CheckName(const std::string& name, int userId = 0);

    // What keeps the name (trimmed first) from being the administrator's:
    // the rules of every account's name, and a user's look-alike name.
    [[nodiscard]] NameCheck CheckAdministratorName(const std::string& name);
    // Writes the administrator's name (trimmed) and password hash in one
    // write of the configure table (ConfigureTable::UpdateChecked), unless a
    // row of shown (what the page that posts showed) holds another value
    // then. The check of the name and its write are one step, as for New
    // and Update: of a user and the administrator given look-alike names at
    // once, one wins.
    struct AdministratorWrite {
        NameCheck check = NameCheck::kFree;  // what refused the name
        bool stored = false;
        std::string changed;  // the row of shown another writer changed
    };
    [[nodiscard]] AdministratorWrite SetAdministrator(const std::string& name, const std::string& passwordHash,
                                                      const ConfigureTable::Values& shown = {});

    // The user's addresses, one per line; "" for an empty or unknown name.
    [[nodiscard]] std::string GetAlias(const std::string& name);

    // Refills the digest queue with every active user that has an e-mail
    // address, in user id order, each entry covering the time since
    // reportSince.
    void PopulateDigestQueue(const std::string& reportSince = {});
    // The oldest queue entry whose user still exists, or an empty pointer.
    [[nodiscard]] Pointer<UserItem> DigestQueueFirst();
    // Records that the entry's first count aliases were sent.
    void DigestQueueAliasesSent(int queueId, int count);
    void DigestQueueDelete(int queueId);
    // Empties the queue.
    void DigestQueueClear();

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    // Which query's rows the callback is reading.
    enum class Reading { kNothing, kUsers, kDigestQueue };

    void Load();
    // Another user than that of the id has a name that looks like it.
    bool TakenBy(const std::string& name, int exceptUserId);
    // CheckName finds the name free; a refusal is logged for the place.
    bool IsFree(const std::string& name, int userId, const char* place);
    void Rehash(const UserItem& user, const std::string& password);
    // A delete that names the row it removed: true when it removed one.
    bool DeleteRow(const std::string& sql);

    Reading m_reading = Reading::kNothing;
    Pointer<UserItem> m_digestItem;
};
