#pragma once
// The grey-listing friends (table `gray_listing_friends`): senders that once
// passed grey listing or SPF, or whose grey-listed mail was rescued, and are
// not grey-listed again; a value list (ValueListTable) of group 8 whose
// rows also keep the date they were last met. The mail makes friends
// itself: a friend's row goes through the mail writer, with the mail's own
// rows, and is in the copy the moment it is committed, so the sender's next
// mail finds it whatever the list's length; a friend removed by a page or
// by housekeeping leaves the copy as soon. A lookup reads the published
// copy; one that hits has the friend's date refreshed, so housekeeping
// removes only friends not seen lately. The refreshes are written by the
// list watch's thread (WriteRefreshes) about once a second, many in one
// statement: a hit waits for no write.
//
// Thread safety: every object holds the class's process-wide mutex from
// construction to destruction, so all friends work of all threads runs one
// object at a time; the pipeline keeps one object across its grey-listing
// step for that reason. The mutex is recursive: one thread may hold two
// objects. Keep an object only as long as its work lasts. Shared and
// WriteRefreshes make no object and never take that mutex.

#include "database/ValueListTable.h"
#include "framework/Mutex.h"

#include <string>

class GrayListingFriendsTable : public ValueListTable {
public:
    GrayListingFriendsTable();
    ~GrayListingFriendsTable() override;

    // The process-wide copy, for the list watch, which makes no object.
    [[nodiscard]] static ValueListCache& Shared();

    // Writes are logged on failure; an empty value is ignored, and so is a
    // friend that is there already. A value is stored and deleted in the
    // one form of a list value (DomainName::OfListValue), whatever case the
    // sender was recorded in.
    void New(const std::string& value);
    void Delete(const std::string& value);
    // Removes every friend of group 8.
    void ClearAll();
    // The id of the first friend, in value order, that occurs inside the
    // text, 0 when none; a hit has that friend's date refreshed. An empty
    // text is 0.
    [[nodiscard]] int Search(const std::string& text);
    // Has the friend's date set to now by the next WriteRefreshes; nothing
    // for id 0.
    void Refresh(int id);
    // Writes the dates of the friends hit since the last call, on the mail
    // writer; a failure is logged and those dates stay as they were.
    static void WriteRefreshes();
    // Deletes friends created before date ("%Y-%m-%d %H:%M:%S", UTC), at
    // most limit of them when limit is above 0, in a transaction of its own
    // on the mail writer, after the dates of the friends hit meanwhile are
    // written: a friend whose mail just passed stays. Answers how many; a
    // failure is logged and answers 0.
    int RemoveByDate(const std::string& date, int limit);

private:
    Mutex m_hold;
};
