#pragma once
// Export and import files of the white, black and bypass lists and of the
// local domains: one value per item. An import takes an export file or,
// when the upload holds no list file at all, a plain list of lines, one
// value a line (an empty line holds none and is passed over). Every
// value passes the list's own check (ListValueCheck), as a typed one does,
// and is stored in the list's form; a refused value is reported, not
// stored, and so is one the database did not take.
// A damaged file, or the file of another list, is refused whole before
// anything is written. The values are stored in bounded transactions
// (BoundedTransactions), so the mail's writes get the file between them; a
// stop of the service ends the import at its last committed transaction,
// and the log says how far it got.
//
// Thread safety: objects are made for one request on one thread; the
// tables guard their own caches.

#include "admin/lists/ListImportResult.h"
#include "database/BoundedTransactions.h"
#include "database/ListValueCheck.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class AddressListTransfer {
public:
    using List = ListValueCheck::List;

    // stopAsked tells whether the service is stopping (by default, the web
    // server's stop).
    explicit AddressListTransfer(List list, BoundedTransactions::StopAsked stopAsked = {},
                                 BoundedTransactions::Limits limits = {});

    // "WhiteListing.xml", "BlackListing.xml", "Bypass.xml" or "Domains.xml".
    [[nodiscard]] const char* FileName() const;
    // The whole file: the address lists in byte order of the values, the
    // domains in ascending id.
    [[nodiscard]] std::string ExportXml() const;
    // upload is the body of the multipart post (or the file itself). Its
    // memory goes back once its values are read, before they are stored:
    // a long import holds the file, then its values, never both and the
    // list's new copy at once.
    [[nodiscard]] ListImportResult ImportXml(std::string upload) const;

private:
    struct Names;
    class Values;
    [[nodiscard]] const Names& GetNames() const;
    // The value (in its stored form) is in the list's published copy.
    [[nodiscard]] bool IsListed(const std::string& value) const;
    // True when the table stored the value.
    [[nodiscard]] bool Add(const std::string& value) const;
    // Stores the accepted values (indexes into values) of the named file
    // (empty: no name); counts and reports them in result.
    void Store(const Values& values, const std::vector<uint32_t>& accepted, const std::string& fileName,
               ListImportResult& result) const;
    // Runs work in one transaction and lets the list's lookups reload.
    void InTransaction(const std::function<void()>& work) const;
    // Builds and publishes the list's copy on this thread when stale.
    void Publish() const;
    // A value in the file: false when the file is damaged.
    [[nodiscard]] bool ReadXml(std::string_view root, Values& values, ListImportResult& result) const;
    // The values that pass the list's check, in their stored form; the
    // others are reported refused.
    [[nodiscard]] Values Checked(const Values& values, ListImportResult& result) const;

    List m_list;
    BoundedTransactions::StopAsked m_stopAsked;
    BoundedTransactions::Limits m_limits;
};
