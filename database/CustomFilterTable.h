#pragma once
// The two custom filter tables, white and black, one class for both told
// apart by their rule type (FilterWhiteListItem, FilterBlackListItem):
// rules written by the administrator, each a text or a set of regular
// expressions to look for in one part of a mail (FilterListItem). The pipeline asks, once per mail, for the first
// rule in rule order (ascending row id) that matches; the pages add, change,
// delete, list, export and import rules. The rules are kept in a
// process-wide list, built again only after a write moved the change count:
// by the writer after a committed write, else by Publish (an import's end,
// a page, the list watch); Search and List read the list published last.
// Search finds the first matching rule through an index of the rules'
// lines, as a walk in rule order would find it.
// A rule and the mail's texts are compared in one form (FilterText), so a
// word typed as a reader shows the mail meets it in any of its encodings.
// A regular-expression value with a line that does not compile is saved,
// reported (logged at Warning when saved and when loaded; CheckValue tells
// a page) and never matches.
//
// Thread safety: objects are made for one operation on one thread; Search,
// List and the writes of any number of objects on any threads may run at
// once. The rule list in use is immutable: a Search walks the list it
// started with while another thread reloads, and no lock is held during the
// walk.

#include "database/FilterBlackListItem.h"
#include "database/FilterFields.h"
#include "database/FilterRuleIndex.h"
#include "database/FilterWhiteListItem.h"
#include "database/ListCache.h"
#include "database/ShownFilterRule.h"
#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <class Item>
class CustomFilterTable : public ZarnDatabase {
public:
    using Rules = std::vector<Pointer<Item>>;

    // The rules of one build with their index (FilterRuleIndex), so that a
    // search costs what the mail's texts could match, not a walk of every
    // rule; immutable once built.
    struct Published {
        Published() = default;
        explicit Published(Rules loaded);

        Rules rules;
        FilterRuleIndex index;
    };

    // What sets one table apart: its names and its load statement.
    struct Definition {
        const char* className;
        const char* table;
        const char* idColumn;
        const char* loadStatement;
    };

    CustomFilterTable();

    // Loads the rules at start-up. Failures are logged.
    void Create();
    // Type ids are stored as given. Writes are logged on failure (a
    // description or value that another rule has) and leave the change
    // count alone. New answers whether the rule was stored.
    bool New(int emailHeaderTypeId, int searchTypeId, const std::string& description, const std::string& value);
    void Update(int emailHeaderTypeId, int searchTypeId, const std::string& description, const std::string& value,
                int id);
    void Delete(int id);
    using ShownRule = ShownFilterRule;
    // The same, only while the row of the id still holds the rule shown:
    // true when the row was changed; false, nothing written, once another
    // writer changed or removed it (or the database refused the write).
    bool Update(int emailHeaderTypeId, int searchTypeId, const std::string& description, const std::string& value,
                int id, const ShownRule& shown);
    bool Delete(int id, const ShownRule& shown);
    // Marks the list stale. A writer whose rows went into a transaction of
    // its own calls it after the commit: lookups of other threads read
    // committed rows only.
    void Changed() { m_list.Changed(); }
    // Builds and publishes a new list on the calling thread when the list
    // is stale. Failures are logged; the list published before stays.
    void Publish();

    // The rules in rule order; the records are shared.
    [[nodiscard]] Rules List();
    // Hands over every stored rule's description and value (a NULL as the
    // empty text), read once on a connection of its own: an import asks a
    // whole file's rules of them, where a question per rule cost a query
    // per rule. Throws SQLiteException when the read fails.
    void ForEachStored(const std::function<void(std::string_view description, std::string_view value)>& take);
    // The id of the first rule that matches the mail whose texts fields
    // fetches, with its description in result; 0, result untouched, when
    // none does. What the fetch throws passes.
    [[nodiscard]] int Search(FilterFields& fields, std::string& result);
    // The same over the mail's own texts.
    [[nodiscard]] int Search(const Pointer<Email>& mail, std::string& result);

    // Why a value of this search type would never match: the compiler's
    // message for a regular-expression line that does not compile. Empty
    // when the value is usable.
    [[nodiscard]] static std::string CheckValue(int searchTypeId, const std::string& value);

    // The text test of search type 1: every line of the value occurs in the
    // text, both in the one form (FilterText).
    [[nodiscard]] static bool MatchText(const std::string& value, const std::string& text);
    // The regular-expression test of search type 2: every line of the value
    // is found in some line of the text.
    [[nodiscard]] static bool MatchRegex(const std::string& value, const std::string& text);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    // Runs a write; on success moves the change count and answers true, on
    // failure logs "<class>::<operation> - failed - <error>".
    bool Write(const char* operation, const std::string& sql);
    // A write that names the row it changed: true when it changed one.
    bool WriteRow(const char* operation, const std::string& sql);
    // Marks the list stale, and publishes it unless a transaction of this
    // thread holds the rows.
    void Written();
    // The where clause of the row of the id while it holds the rule shown.
    [[nodiscard]] std::string ShownRow(int id, const ShownRule& shown) const;
    void ReportPattern(const char* operation, int searchTypeId, const std::string& value);

    const Definition& m_definition;
    ListCache<Published>& m_list;
    Rules m_loaded;  // rows of the load in progress
};

extern template class CustomFilterTable<FilterBlackListItem>;
extern template class CustomFilterTable<FilterWhiteListItem>;
