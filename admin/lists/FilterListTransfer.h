#pragma once
// Export and import files of the custom white and black filters. Both
// kinds share one root, so a file of either kind imports into either list.
// An item is added as the filter page's form adds a typed rule: description
// and value must not be empty and may not be another rule's, a regular
// expression must compile, and the type ids must be ones the form offers
// (else the item is not added); the type ids must be decimal numbers of an
// int, or the whole file is refused before anything is written, as is a
// damaged file or one without the root. A file whose XML declaration
// names another encoding than UTF-8 is read in it (ListXml::InUtf8), or
// refused whole when the program cannot read that encoding. The rules are
// stored in bounded transactions, as AddressListTransfer stores values.
//
// Thread safety: objects are made for one request on one thread; the
// tables guard their own rule lists.

#include "admin/lists/ListImportResult.h"
#include "database/BoundedTransactions.h"

#include <string>
#include <string_view>

class FilterListTransfer {
public:
    enum class List { kWhite, kBlack };

    // stopAsked tells whether the service is stopping (by default, the web
    // server's stop).
    explicit FilterListTransfer(List list, BoundedTransactions::StopAsked stopAsked = {},
                                BoundedTransactions::Limits limits = {});

    // The header types (the fields searched) and the search types the
    // filter form offers.
    [[nodiscard]] static bool OffersHeaderType(int type);
    [[nodiscard]] static bool OffersSearchType(int type);

    // "CustomWhiteListing.xml" or "CustomBlackListing.xml".
    [[nodiscard]] const char* FileName() const;
    // The whole file, the rules in rule order.
    [[nodiscard]] std::string ExportXml() const;
    // upload is the body of the multipart post (or the file itself).
    [[nodiscard]] ListImportResult ImportXml(std::string upload) const;

private:
    List m_list;
    BoundedTransactions::StopAsked m_stopAsked;
    BoundedTransactions::Limits m_limits;
};
