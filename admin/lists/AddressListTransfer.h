#pragma once
// Export and import files of the white, black and bypass lists and of the
// local domains: one value per item. An import takes an export file or,
// when the upload holds no list file at all, a plain list of lines. Every
// value is checked as the list's own form checks a typed value (the page's
// validator; on the white list also the own-domain check), and domains are
// lower-cased first, as a typed one is; a refused value is reported, not
// stored, and so is one the database did not take.
// A damaged file, or the file of another list, is refused whole before
// anything is written.
//
// Thread safety: objects are made for one request on one thread; the
// tables guard their own caches.

#include "admin/lists/ListImportResult.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

class AddressListTransfer {
public:
    enum class List { kWhiteListing, kBlackListing, kBypass, kDomains };
    // Whether a value may enter the list, as the page's form decides.
    using Validator = std::function<bool(const std::string&)>;

    AddressListTransfer(List list, Validator isValid);

    // "WhiteListing.xml", "BlackListing.xml", "Bypass.xml" or "Domains.xml".
    [[nodiscard]] const char* FileName() const;
    // The whole file: the address lists in byte order of the values, the
    // domains in ascending id.
    [[nodiscard]] std::string ExportXml() const;
    // upload is the body of the multipart post (or the file itself).
    [[nodiscard]] ListImportResult ImportXml(const std::string& upload) const;

    // Whether the address or bare domain belongs to a local domain, in any
    // letter case, while use_check_domains_white_listing is 1.
    [[nodiscard]] static bool IsOwnDomain(const std::string& value);

private:
    struct Names;
    [[nodiscard]] const Names& GetNames() const;
    [[nodiscard]] std::set<std::string> Listed() const;
    // True when the table stored the value.
    [[nodiscard]] bool Add(const std::string& value) const;
    // A value in the file: false when the file is damaged.
    [[nodiscard]] bool ReadXml(const std::string& upload, std::vector<std::string>& values,
                               ListImportResult& result) const;
    [[nodiscard]] static std::vector<std::string> ReadPlain(const std::string& upload);
    // Why the value may not be added, or empty.
    [[nodiscard]] std::string Refusal(const std::string& value, const std::set<std::string>& listed) const;

    List m_list;
    Validator m_isValid;
};
