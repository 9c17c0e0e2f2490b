#include "admin/lists/AddressListTransfer.h"
#include "admin/lists/FilterListTransfer.h"
#include "admin/lists/ListPageText.h"
#include "admin/lists/ListXml.h"
#include "admin/lists/UploadedFile.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/WhiteListingTable.h"
#include "mail/CharsetConversion.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/support/HeapWork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using testsupport::TestDatabase;

namespace {

using List = AddressListTransfer::List;

// Header types the filter form offers, one per hostile value in turn.
int HeaderTypeOf(size_t index)
{
    constexpr size_t kHeaderTypes = 6;
    return static_cast<int>(1 + index % kHeaderTypes);
}

std::unique_ptr<ValueListTable> TableOf(List list)
{
    switch (list) {
    case List::kWhiteListing:
        return std::make_unique<WhiteListingTable>();
    case List::kBlackListing:
        return std::make_unique<BlackListingTable>();
    default:
        return std::make_unique<BypassTable>();
    }
}

std::map<std::string, int> Values(List list)
{
    if (list == List::kDomains) {
        std::map<std::string, int> values;
        for (const auto& [id, domain] : DomainTable().Ids()) {
            values[domain] = id;
        }
        return values;
    }
    const auto listed = TableOf(list)->List();
    return {listed.begin(), listed.end()};
}

std::string Item(const std::string& item, int id, const std::string& value)
{
    return "\t<" + item + ">\r\n\t\t<zarn::ID>" + std::to_string(id) + "</zarn::ID>\r\n\t\t<zarn::Value>" + value +
           "</zarn::Value>\r\n\t</" + item + ">\r\n";
}

// A file as a browser uploads it: the whole multipart body.
std::string Upload(const std::string& file)
{
    return "------Boundary7\r\nContent-Disposition: form-data; name=\"File\"; filename=\"list\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           file + "\r\n------Boundary7--\r\n";
}

class ListTransferTest : public testing::Test {
protected:
    TestDatabase m_database;
};

TEST_F(ListTransferTest, AddressListsExportByteForByte)
{
    struct Case {
        List list;
        const char* fileName;
        const char* root;
    };
    for (const Case& c : {Case{List::kWhiteListing, "WhiteListing.xml", "zarn::WhiteListing"},
                          Case{List::kBlackListing, "BlackListing.xml", "zarn::BlackListing"},
                          Case{List::kBypass, "Bypass.xml", "zarn::Bypass"}}) {
        SCOPED_TRACE(c.fileName);
        const AddressListTransfer transfer(c.list);
        EXPECT_STREQ(transfer.FileName(), c.fileName);
        TableOf(c.list)->New("b@example.org");
        TableOf(c.list)->New("1z@example.org");
        auto values = Values(c.list);
        // Byte order: a digit before the letters.
        std::string expected = "<" + std::string(c.root) + ">\r\n";
        if (c.list == List::kWhiteListing) {
            expected += Item("zarn::Filter", values.at("*@example.invalid"), "*@example.invalid");
        }
        expected += Item("zarn::Filter", values.at("1z@example.org"), "1z@example.org");
        expected += Item("zarn::Filter", values.at("b@example.org"), "b@example.org");
        expected += "</" + std::string(c.root) + ">\r\n";
        EXPECT_EQ(transfer.ExportXml(), expected);
    }
    EXPECT_EQ(AddressListTransfer(List::kDomains).ExportXml(), "<zarn::Domains>\r\n</zarn::Domains>\r\n");
}

TEST_F(ListTransferTest, DomainsExportInIdOrder)
{
    DomainTable().New("zeta.example");
    DomainTable().New("alpha.example");
    const AddressListTransfer transfer(List::kDomains);
    EXPECT_STREQ(transfer.FileName(), "Domains.xml");
    EXPECT_EQ(transfer.ExportXml(), "<zarn::Domains>\r\n" +
                                        Item("zarn::Domain", DomainTable().Find("zeta.example"), "zeta.example") +
                                        Item("zarn::Domain", DomainTable().Find("alpha.example"), "alpha.example") +
                                        "</zarn::Domains>\r\n");
}

TEST_F(ListTransferTest, CustomFiltersExportByteForByte)
{
    FilterWhiteListingTable().New(4, 2, "Subject rule", "^Invoice");
    FilterBlackListingTable().New(6, 1, "Body rule", "casino");
    const int whiteId = FilterWhiteListingTable().List().front()->GetId();
    const int blackId = FilterBlackListingTable().List().front()->GetId();
    auto file = [](int id, const std::string& description, int header, int search, const std::string& value) {
        return "<zarn::CustomFilters>\r\n\t<zarn::Filter>\r\n\t\t<zarn::ID>" + std::to_string(id) +
               "</zarn::ID>\r\n\t\t<zarn::Description>" + description + "</zarn::Description>\r\n" +
               "\t\t<zarn::EmailHeaderType>" + std::to_string(header) + "</zarn::EmailHeaderType>\r\n" +
               "\t\t<zarn::SearchType>" + std::to_string(search) + "</zarn::SearchType>\r\n" +
               "\t\t<zarn::Value>" + value + "</zarn::Value>\r\n\t</zarn::Filter>\r\n</zarn::CustomFilters>\r\n";
    };
    const FilterListTransfer white(FilterListTransfer::List::kWhite);
    const FilterListTransfer black(FilterListTransfer::List::kBlack);
    EXPECT_STREQ(white.FileName(), "CustomWhiteListing.xml");
    EXPECT_STREQ(black.FileName(), "CustomBlackListing.xml");
    EXPECT_EQ(white.ExportXml(), file(whiteId, "Subject rule", 4, 2, "^Invoice"));
    EXPECT_EQ(black.ExportXml(), file(blackId, "Body rule", 6, 1, "casino"));
}

const std::vector<std::string> kHostile = {
    "a<b>@x.org", "&amp;@x.org", "q\"uo'te@x.org", "line\r\nbreak", "lone\rcr\nlf", "caf\xc3\xa9@x.org",
    "</zarn::Value>", "&#10;literal", " blanks ", "&",
};

TEST_F(ListTransferTest, HostileValuesRoundTripExactly)
{
    const AddressListTransfer transfer(List::kBlackListing);
    // As patterns they pass the list's check whatever else they hold
    // (use_wildcards is 1), as on the page.
    for (const std::string& value : kHostile) {
        BlackListingTable().New(value + "*");
    }
    const auto before = Values(List::kBlackListing);
    ASSERT_EQ(before.size(), kHostile.size());
    const std::string file = transfer.ExportXml();
    // Every line of the file is one tag or one element: no value breaks it.
    EXPECT_EQ(ListXml::Count(file, "\r\n"), 2 + 4 * kHostile.size());
    for (const auto& [value, id] : before) {
        BlackListingTable().Delete(id);
    }
    const ListImportResult result = transfer.ImportXml(Upload(file));
    EXPECT_FALSE(result.Failed()) << result.error;
    EXPECT_EQ(result.added.count, kHostile.size());
    EXPECT_TRUE(result.refused.empty());
    std::vector<std::string> after;
    for (const auto& [value, id] : Values(List::kBlackListing)) {
        after.push_back(value);
    }
    std::vector<std::string> expected;
    for (const auto& [value, id] : before) {
        expected.push_back(value);
    }
    EXPECT_EQ(after, expected);

    const FilterListTransfer filters(FilterListTransfer::List::kWhite);
    for (size_t i = 0; i < kHostile.size(); ++i) {
        FilterWhiteListingTable().New(HeaderTypeOf(i), 2, kHostile[i], kHostile[i] + "\r\nsecond line\n");
    }
    const std::string rules = filters.ExportXml();
    for (const auto& rule : FilterWhiteListingTable().List()) {
        FilterWhiteListingTable().Delete(rule->GetId());
    }
    // The same file imports on the black filter page too.
    for (const FilterListTransfer& target : {filters, FilterListTransfer(FilterListTransfer::List::kBlack)}) {
        const ListImportResult imported = target.ImportXml(Upload(rules));
        EXPECT_EQ(imported.added.count, kHostile.size()) << imported.error;
    }
    const auto white = FilterWhiteListingTable().List();
    const auto black = FilterBlackListingTable().List();
    ASSERT_EQ(white.size(), kHostile.size());
    ASSERT_EQ(black.size(), kHostile.size());
    auto expectRules = [](const auto& list) {
        for (size_t i = 0; i < kHostile.size(); ++i) {
            EXPECT_EQ(list[i]->GetDescription(), kHostile[i]);
            EXPECT_EQ(list[i]->GetValue(), kHostile[i] + "\r\nsecond line\n");
            EXPECT_EQ(list[i]->GetEmailHeaderTypeId(), HeaderTypeOf(i));
            EXPECT_EQ(list[i]->GetSearchTypeId(), 2);
        }
    };
    expectRules(white);
    expectRules(black);
}

// Domains are lower-cased, as the page stores a typed one and as the relay
// check looks them up.
TEST_F(ListTransferTest, ImportOfAnExportAddsItsValuesOnceDomainsLowerCased)
{
    const std::string file = "<zarn::Domains>\r\n" + Item("zarn::Domain", 41, "Mail.Example") +
                             Item("zarn::Domain", 42, "other.example") + "\t<zarn::Domain>\r\n\t</zarn::Domain>\r\n" +
                             "</zarn::Domains>\r\n";
    const AddressListTransfer transfer(List::kDomains);
    const ListImportResult first = transfer.ImportXml(Upload(file));
    EXPECT_EQ(first.added.count, 2u);
    EXPECT_THAT(first.refused.first, ElementsAre(Field(&ListImportResult::Refusal::reason, "empty value")));
    EXPECT_NE(DomainTable().Find("mail.example"), 41) << "new rows get new ids";
    EXPECT_NE(DomainTable().Find("mail.example"), 0);
    EXPECT_EQ(testsupport::QueryRows("select domain from domains order by domain;"),
              (std::vector<std::string>{"mail.example", "other.example"}));

    const ListImportResult again = transfer.ImportXml(transfer.ExportXml());
    EXPECT_EQ(again.added.count, 0u);
    EXPECT_EQ(again.listed.count, 2u);
    EXPECT_EQ(DomainTable().Ids().size(), 2u);
}

// The file of a post: the first part of a multipart body up to its closing
// delimiter, with the name the part gives it; any other body whole.
TEST(UploadedFileTest, TheFileIsThePartUpToItsDelimiterWithItsName)
{
    struct Case {
        const char* name;
        std::string upload;
        std::string fileName;
        std::string content;
    };
    const std::string head = "--xyz\r\nContent-Disposition: form-data; name=\"FileData\"; filename=";
    const std::vector<Case> cases = {
        {"a browser's", head + "\"list.txt\"\r\nContent-Type: text/plain\r\n\r\na\r\n\r\nb\r\n\r\n--xyz--\r\n",
         "list.txt", "a\r\n\r\nb\r\n"},
        {"LF only", head + "list.txt\nContent-Type: text/plain\n\na\n\nb\n--xyz--\n", "list.txt", "a\n\nb"},
        {"empty file", head + "\"e\"\r\n\r\n\r\n--xyz--\r\n", "e", ""},
        {"empty file, delimiter at once", head + "\"e\"\r\n\r\n--xyz--\r\n", "e", ""},
        {"no closing delimiter", head + "\"cut\"\r\n\r\na\r\nb", "cut", "a\r\nb"},
        {"a path and quoted pairs", head + "\"C:\\\\files\\\\my \\\"list\\\".txt\"; size=3\r\n\r\na\r\n--xyz--",
         "my \"list\".txt", "a"},
        {"no file name", "--xyz\r\nContent-Disposition: form-data; name=\"FileData\"\r\n\r\na\r\n--xyz--", "", "a"},
        {"control characters dropped", head + "\"a\tb\x7f.txt\"\r\n\r\nv\r\n--xyz--", "ab.txt", "v"},
        {"not multipart", "a\r\n--xyz\r\n", "", "a\r\n--xyz\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UploadedFile file = UploadedFile::Of(c.upload);
        EXPECT_EQ(file.name, c.fileName);
        EXPECT_EQ(file.content, c.content);
    }
    const UploadedFile longName = UploadedFile::Of(head + "\"" + std::string(300, 'n') + "\"\r\n\r\nv");
    EXPECT_EQ(longName.name, std::string(UploadedFile::kMostNameBytes, 'n'));
}

// Every line of a plain list that holds a value is stored and answered; an
// empty line, or one of blanks, holds none, wherever it stands.
TEST(ListTransferPlainTest, PlainListImportsEveryLineThatHoldsAValue)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"with line end", "a@x.org\r\n  B@y.org\t\r\nc@z.org\r\n", {"a@x.org", "b@y.org", "c@z.org"}},
        {"without line end", "a@x.org\nc@z.org", {"a@x.org", "c@z.org"}},
        {"empty line inside", "e1@x.test\ne2@x.test\n\ne3@x.test\ne4@x.test\n",
         {"e1@x.test", "e2@x.test", "e3@x.test", "e4@x.test"}},
        {"empty line first", "\ne1@x.test\ne2@x.test\n", {"e1@x.test", "e2@x.test"}},
        {"line of blanks", "e1@x.test\n \t \ne2@x.test", {"e1@x.test", "e2@x.test"}},
        {"CR LF with empty lines", "\r\ne1@x.test\r\n\r\n\r\ne2@x.test\r\n\r\n", {"e1@x.test", "e2@x.test"}},
        {"a line like the delimiter", "e1@x.test\r\n----Boundary7\r\ne2@x.test", {"----boundary7", "e1@x.test",
                                                                                    "e2@x.test"}},
        {"empty lines only", "\r\n\r\n \r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database;
        const ListImportResult result = AddressListTransfer(List::kBypass).ImportXml(Upload(c.file));
        EXPECT_FALSE(result.Failed());
        EXPECT_TRUE(result.refused.empty());
        EXPECT_EQ(result.added.count, c.stored.size());
        std::vector<std::string> stored;
        for (const auto& [value, id] : Values(List::kBypass)) {
            stored.push_back(value);
        }
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(ListTransferTest, RefusedValuesAreReportedAndTheRestAdded)
{
    DomainTable().New("local.example");
    const std::string file = "bob@local.example\r\nAlice@LOCAL.example\r\nlocal.example\r\nno spaces@x.org\r\n"
                             "dup@x.org\r\nok@x.org\r\ndup@x.org\r\n*@example.invalid\r\n";
    const ListImportResult result = AddressListTransfer(List::kWhiteListing).ImportXml(Upload(file));
    EXPECT_EQ(result.added.count, 2u);
    using Refusal = ListImportResult::Refusal;
    auto refusal = [](const std::string& value, const std::string& reason) {
        return testing::AllOf(Field(&Refusal::value, value), Field(&Refusal::reason, reason));
    };
    EXPECT_THAT(result.refused.first, ElementsAre(refusal("bob@local.example", "address of an own domain"),
                                                  refusal("alice@local.example", "address of an own domain"),
                                                  refusal("local.example", "address of an own domain"),
                                                  refusal("no spaces@x.org", "not a valid value for this list")));
    EXPECT_THAT(result.listed.first, ElementsAre("dup@x.org", "*@example.invalid"));
    EXPECT_EQ(Values(List::kWhiteListing).size(), 3u);

    FilterBlackListingTable().New(1, 1, "Taken", "taken value");
    const std::string rules =
        "<zarn::CustomFilters>\r\n"
        "\t<zarn::Filter><zarn::Description>Taken</zarn::Description><zarn::EmailHeaderType>1</zarn::EmailHeaderType>"
        "<zarn::SearchType>1</zarn::SearchType><zarn::Value>other</zarn::Value></zarn::Filter>\r\n"
        "\t<zarn::Filter><zarn::Description>No value</zarn::Description><zarn::EmailHeaderType>1"
        "</zarn::EmailHeaderType><zarn::SearchType>1</zarn::SearchType></zarn::Filter>\r\n"
        "\t<zarn::Filter><zarn::Description>New</zarn::Description><zarn::EmailHeaderType>6</zarn::EmailHeaderType>"
        "<zarn::SearchType>1</zarn::SearchType><zarn::Value>fresh</zarn::Value></zarn::Filter>\r\n"
        "\t<zarn::Filter><zarn::Description>Nine</zarn::Description><zarn::EmailHeaderType>9</zarn::EmailHeaderType>"
        "<zarn::SearchType>1</zarn::SearchType><zarn::Value>nine</zarn::Value></zarn::Filter>\r\n"
        "</zarn::CustomFilters>\r\n";
    const ListImportResult filters = FilterListTransfer(FilterListTransfer::List::kBlack).ImportXml(rules);
    EXPECT_EQ(filters.added.count, 1u);
    EXPECT_THAT(filters.refused.first, testing::UnorderedElementsAre(refusal("No value", "empty field"),
                                                                      refusal("Nine", "a type the form does not offer")));
    EXPECT_THAT(filters.listed.first, ElementsAre("Taken"));
    EXPECT_EQ(FilterBlackListingTable().List().back()->GetEmailHeaderTypeId(), 6);
}

// The file in UTF-16 (each character of its UTF-8 below U+10000 a unit),
// little- or big-endian, with or without its byte-order mark.
enum class Form { kAsWritten, kUtf16LE, kUtf16BE, kUtf16LENoMark };

std::string InForm(const std::string& utf8, Form form)
{
    if (form == Form::kAsWritten) {
        return utf8;
    }
    const bool little = form != Form::kUtf16BE;
    std::string wide = form == Form::kUtf16LENoMark ? "" : little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : DecodeUtf8Characters(utf8)) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        wide += little ? std::string{low, high} : std::string{high, low};
    }
    return wide;
}

// A filter file is read in the encoding its XML declaration names, or its
// byte-order mark, so its rules are stored in UTF-8, the form they meet the
// mail in; a file without a declaration is UTF-8 and is refused when it is
// not; an encoding the program cannot read refuses the whole file, saying
// so.
TEST_F(ListTransferTest, AFilterFileIsReadInItsDeclaredEncoding)
{
    const std::string kNotUtf8 = "The file is not in UTF-8, and its XML declaration names no other encoding; nothing "
                                 "was imported. Save it as UTF-8 and import it again.";
    struct Case {
        const char* name;
        std::string declaration;
        std::string value;  // as the file holds it, before its form
        Form form;
        std::string stored;  // "" for a refused file
        std::string error;
    };
    const std::string utf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
    const Case cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", "Gr\xFCnkohl", Form::kAsWritten,
         "Gr\xC3\xBCnkohl", ""},
        {"windows-1252", "<?xml version='1.0' encoding = 'windows-1252' ?>\r\n", "x\x96y", Form::kAsWritten,
         "x\xE2\x80\x93y", ""},
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", "Gr\xC3\xBCnkohl", Form::kAsWritten,
         "Gr\xC3\xBCnkohl", ""},
        {"no declaration", "", "Gr\xC3\xBCnkohl", Form::kAsWritten, "Gr\xC3\xBCnkohl", ""},
        {"UTF-16, little-endian", utf16, "Gr\xC3\xBCnkohl", Form::kUtf16LE, "Gr\xC3\xBCnkohl", ""},
        {"UTF-16, big-endian", utf16, "Gr\xC3\xBCnkohl", Form::kUtf16BE, "Gr\xC3\xBCnkohl", ""},
        {"UTF-16 without a declaration", "", "\xE2\x82\xAC", Form::kUtf16LE, "\xE2\x82\xAC", ""},
        {"Latin-1 without a declaration", "", "Gr\xFCnkohl", Form::kAsWritten, "", kNotUtf8},
        {"Latin-1 declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", "Gr\xFCnkohl", Form::kAsWritten,
         "", kNotUtf8},
        {"UTF-16 declared in bytes of 8 bits", utf16, "Gr\xC3\xBCnkohl", Form::kAsWritten, "",
         "The file is in the encoding UTF-16, which this program cannot read; nothing was imported. Save it as "
         "UTF-8 and import it again."},
        {"UTF-16 without its mark", utf16, "Gr\xC3\xBCnkohl", Form::kUtf16LENoMark, "",
         "The file holds a NUL byte, which no text file holds (it may be in UTF-16 without its byte-order mark); "
         "nothing was imported. Save it as UTF-8 and import it again."},
        {"unknown", "<?xml version=\"1.0\" encoding=\"x-klingon\"?>\r\n", "Gr\xFCnkohl", Form::kAsWritten, "",
         "The file is in the encoding x-klingon, which this program cannot read; nothing was imported. Save it as "
         "UTF-8 and import it again."},
        {"no valid name", "<?xml version=\"1.0\" encoding=\"<b>\"?>\r\n", "Gr\xFCnkohl", Form::kAsWritten, "",
         "The file's XML declaration names no valid encoding; nothing was imported."},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string description = "rule " + std::to_string(++number);
        const std::string file = c.declaration +
                                 "<zarn::CustomFilters>\r\n\t<zarn::Filter><zarn::Description>" + description +
                                 "</zarn::Description><zarn::EmailHeaderType>4</zarn::EmailHeaderType>"
                                 "<zarn::SearchType>1</zarn::SearchType><zarn::Value>" +
                                 c.value + std::to_string(number) +
                                 "</zarn::Value></zarn::Filter>\r\n</zarn::CustomFilters>\r\n";
        const size_t before = FilterBlackListingTable().List().size();
        const ListImportResult result =
            FilterListTransfer(FilterListTransfer::List::kBlack).ImportXml(Upload(InForm(file, c.form)));
        EXPECT_EQ(result.error, c.error);
        const auto rules = FilterBlackListingTable().List();
        if (c.stored.empty()) {
            EXPECT_EQ(rules.size(), before);
            continue;
        }
        ASSERT_EQ(rules.size(), before + 1);
        EXPECT_EQ(rules.back()->GetValue(), c.stored + std::to_string(number));
    }
    // An address list file is read the same way.
    const std::string addressFile = InForm("a@example.org\r\nb@example.org\r\n", Form::kUtf16LE);
    const ListImportResult addresses = AddressListTransfer(List::kBlackListing).ImportXml(Upload(addressFile));
    EXPECT_EQ(addresses.error, "");
    EXPECT_EQ(addresses.added.count, 2u);
    EXPECT_EQ(AddressListTransfer(List::kBlackListing).ImportXml(Upload(std::string("c@example.org\0\r\n", 16))).error,
              "The file holds a NUL byte, which no text file holds (it may be in UTF-16 without its byte-order mark); "
              "nothing was imported. Save it as UTF-8 and import it again.");
}

// The count comes from the writes themselves, so it holds for a list of
// any length: the first and the last stored entry are both seen as listed.
TEST_F(ListTransferTest, AnImportIntoALongListCountsExactlyWhatItStored)
{
    BlackListingTable table;
    table.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < 12000) "
                  "insert into black_listing (group_id, value) select 9, 'sender' || i || '@bulk.example' from n;");
    // Taken as the list watch takes another program's rows.
    table.Changed();
    table.Publish();
    const std::string file = "sender1@bulk.example\r\nsender12000@bulk.example\r\nnew1@bulk.example\r\n"
                             "new2@bulk.example\r\nnew3@bulk.example\r\n";
    const ListImportResult result = AddressListTransfer(List::kBlackListing).ImportXml(Upload(file));
    EXPECT_EQ(result.added.count, 3u);
    EXPECT_THAT(result.listed.first, ElementsAre("sender1@bulk.example", "sender12000@bulk.example"));
    EXPECT_TRUE(result.refused.empty());
    EXPECT_EQ(Values(List::kBlackListing).size(), 12003u);
}

// What an import does for each value must not grow with the values listed
// before it: copying the list, or a part of it, for each value makes an
// import of n values into a list of m cost n times m. The extra work of an
// import of 2k values over one of k values is compared at two lengths of
// the list, so the import's fixed work (reading the file, publishing the
// list once) cancels out. Work is counted as the bytes the import
// allocates: exact on a loaded machine, where the processor time of these
// writes under the sanitizers varies severalfold from run to run.
TEST_F(ListTransferTest, AnImportsWorkPerValueDoesNotGrowWithTheList)
{
    if (!testsupport::HeapWorkCounted()) {
        GTEST_SKIP() << "allocations are counted in the sanitizers' builds only";
    }
    constexpr int kShort = 0;
    constexpr int kLong = 8000;
    constexpr int kValues = 400;
    struct Case {
        const char* name;
        // Lists count values of the list's own and publishes the list.
        std::function<void(int count)> fill;
        // Removes the values of the imports.
        std::function<void()> clear;
        // Imports values first .. first + count - 1; answers the values added.
        std::function<size_t(int count)> import;
    };
    auto fillStatement = [](const std::string& insert, int count) {
        return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
               ") " + insert + " from n;";
    };
    auto never = [] { return false; };
    const Case cases[] = {
        {"black list",
         [&](int count) {
             BlackListingTable table;
             table.Execute("delete from black_listing;");
             if (count > 0) {
                 table.Execute(fillStatement(
                     "insert into black_listing (group_id, value) select 9, 'listed' || i || '@bulk.example'", count));
             }
             table.Changed();
             table.Publish();
         },
         [] {
             BlackListingTable table;
             table.Execute("delete from black_listing where value like 'new%';");
             table.Changed();
             table.Publish();
         },
         [&](int count) {
             std::string file;
             for (int i = 0; i < count; ++i) {
                 file += "new" + std::to_string(i) + "@import.example\r\n";
             }
             return AddressListTransfer(List::kBlackListing, never).ImportXml(Upload(file)).added.count;
         }},
        {"custom black filters",
         [&](int count) {
             FilterBlackListingTable table;
             table.Execute("delete from filter_black_listing;");
             if (count > 0) {
                 table.Execute(fillStatement("insert into filter_black_listing (email_header_type_id, search_type_id, "
                                             "description, value) select 4, 1, 'listed rule ' || i, 'listed ' || i",
                                             count));
             }
             table.Changed();
             table.Publish();
         },
         [] {
             FilterBlackListingTable table;
             table.Execute("delete from filter_black_listing where description like 'new%';");
             table.Changed();
             table.Publish();
         },
         [&](int count) {
             std::string file = "<zarn::CustomFilters>\r\n";
             for (int i = 0; i < count; ++i) {
                 const std::string n = std::to_string(i);
                 file += "\t<zarn::Filter><zarn::Description>new rule " + n +
                         "</zarn::Description><zarn::EmailHeaderType>4</zarn::EmailHeaderType><zarn::SearchType>1"
                         "</zarn::SearchType><zarn::Value>new " + n + "</zarn::Value></zarn::Filter>\r\n";
             }
             file += "</zarn::CustomFilters>\r\n";
             return FilterListTransfer(FilterListTransfer::List::kBlack, never).ImportXml(file).added.count;
         }},
    };
    // Only the row bound ends a transaction: each import commits as often
    // however slowly a busy machine runs it.
    const testsupport::HeldClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = [&](int count) {
            c.clear();
            int added = 0;
            const size_t allocated = testsupport::HeapWorkOf([&] { added = c.import(count); }).bytes;
            EXPECT_EQ(added, count);
            return allocated;
        };
        auto perValues = [&](int listed) {
            c.fill(listed);
            const size_t once = bytes(kValues);
            const size_t twice = bytes(2 * kValues);
            return twice > once ? twice - once : 1;
        };
        const size_t shortList = perValues(kShort);
        const size_t longList = perValues(kLong);
        EXPECT_LT(static_cast<double>(longList) / static_cast<double>(shortList), 1.5)
            << "bytes allocated for " << kValues << " more values: " << shortList << " into an empty list, "
            << longList << " into one of " << kLong;
    }
}

TEST_F(ListTransferTest, BrokenFileChangesNothing)
{
    const std::string white = "<zarn::WhiteListing>\r\n" + Item("zarn::Filter", 1, "a@x.org") +
                              Item("zarn::Filter", 2, "b*@x.org") + "</zarn::WhiteListing>\r\n";
    struct Case {
        const char* name;
        List list;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"root never closed", List::kWhiteListing, white.substr(0, white.rfind("</zarn::WhiteListing>"))},
        {"item left open", List::kWhiteListing,
         "<zarn::WhiteListing>\r\n\t<zarn::Filter>\r\n\t\t<zarn::Value>a@x.org</zarn::Value>\r\n" +
             Item("zarn::Filter", 2, "b@x.org") + "</zarn::WhiteListing>\r\n"},
        {"value left open", List::kWhiteListing,
         "<zarn::WhiteListing>\r\n" + Item("zarn::Filter", 1, "a@x.org") +
             "\t<zarn::Filter>\r\n\t\t<zarn::Value>b@x.org\r\n\t</zarn::Filter>\r\n</zarn::WhiteListing>\r\n"},
        {"another list's file", List::kBlackListing, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Values(c.list);
        const ListImportResult result = AddressListTransfer(c.list).ImportXml(Upload(c.file));
        EXPECT_TRUE(result.Failed());
        EXPECT_EQ(result.added.count, 0u);
        EXPECT_EQ(Values(c.list), before);
    }

    auto rule = [](const std::string& description, const std::string& header) {
        return "\t<zarn::Filter><zarn::Description>" + description + "</zarn::Description><zarn::EmailHeaderType>" +
               header + "</zarn::EmailHeaderType><zarn::SearchType>1</zarn::SearchType><zarn::Value>" + description +
               " value</zarn::Value></zarn::Filter>\r\n";
    };
    for (const std::string& file :
         {"<zarn::CustomFilters>\r\n" + rule("First", "1") + rule("Second", "x2") + "</zarn::CustomFilters>\r\n",
          std::string("no filter file here\r\n")}) {
        const ListImportResult result = FilterListTransfer(FilterListTransfer::List::kWhite).ImportXml(Upload(file));
        EXPECT_TRUE(result.Failed());
        EXPECT_THAT(FilterWhiteListingTable().List(), IsEmpty());
    }
}

}  // namespace

// An import goes in bounded transactions: whole when nothing stops it; a
// stop between two transactions keeps what was committed and says in the
// log how far it got. The answer names how many values the stop left out
// and the first few, never all: a stop can leave most of a large file out.
TEST_F(ListTransferTest, AnImportStopsOnlyBetweenTransactionsAndKeepsWhatWasCommitted)
{
    constexpr int kValues = 30;
    struct Case {
        const char* name;
        List list;
        int stopAtAsk;  // the stop is asked from this question on; 0: never
        int added;
    };
    const Case cases[] = {
        {"whole, in ten transactions", List::kWhiteListing, 0, kValues},
        {"whole domains", List::kDomains, 0, kValues},
        {"stopped before the third transaction", List::kBlackListing, 3, 6},
        {"stopped before the first", List::kBypass, 1, 0},
    };
    std::string file;
    std::vector<std::string> values;
    for (int i = 0; i < kValues; ++i) {
        // Two digits each: the list gives its values in text order.
        values.push_back("bulk" + std::to_string(10 + i) + ".example");
        file += values.back() + "\r\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock stands still: only the row bound ends a transaction,
        // however slowly a busy machine runs it.
        const testsupport::HeldClock clock;
        int asks = 0;
        const AddressListTransfer transfer(
            c.list, [&] { return c.stopAtAsk > 0 && ++asks >= c.stopAtAsk; }, {3, std::chrono::milliseconds(1000)});
        const ListImportResult result = transfer.ImportXml(Upload(file));
        EXPECT_EQ(result.added.count, static_cast<size_t>(c.added));
        std::vector<std::string> stored;
        for (const auto& [value, id] : Values(c.list)) {
            if (value.starts_with("bulk")) {
                stored.push_back(value);
            }
        }
        EXPECT_EQ(stored, std::vector<std::string>(values.begin(), values.begin() + c.added));
        EXPECT_TRUE(result.refused.empty());

        const size_t leftOut = static_cast<size_t>(kValues - c.added);
        const size_t shown = std::min(leftOut, ListImportResult::kShown);
        EXPECT_EQ(result.leftByStop.count, leftOut);
        EXPECT_EQ(result.leftByStop.first,
                  std::vector<std::string>(values.begin() + c.added, values.begin() + c.added + shown));
        const std::vector<std::string> feedback = ListPageText::ImportFeedback(result, "Imported");
        const std::string added = "Imported: " + std::to_string(c.added) + " added";
        const std::string firstAdded = " (the first 10: " + values[0] + "; " + values[1] + "; " + values[2] + "; " +
                                       values[3] + "; " + values[4] + "; " + values[5] + "; " + values[6] + "; " +
                                       values[7] + "; " + values[8] + "; " + values[9] + ")";
        if (c.stopAtAsk == 0) {
            EXPECT_EQ(result.leftByStop.logged, "");
            EXPECT_THAT(feedback, ElementsAre(added + firstAdded));
            continue;
        }
        const std::string logged = std::string(transfer.FileName()) +
                                   " import stopped by the service's stop after its last committed batch: " +
                                   std::to_string(c.added) + " of " + std::to_string(kValues) + " values done in ";
        EXPECT_THAT(result.leftByStop.logged, testing::StartsWith(logged));
        EXPECT_THAT(m_database.LogLines(), testing::Contains(testing::EndsWith(result.leftByStop.logged)));
        EXPECT_EQ(feedback.back(), std::to_string(leftOut) + " not imported: the service stopped (the first 10: " +
                                       values[c.added] + "; " + values[c.added + 1] + "; " + values[c.added + 2] +
                                       "; " + values[c.added + 3] + "; " + values[c.added + 4] + "; " +
                                       values[c.added + 5] + "; " + values[c.added + 6] + "; " + values[c.added + 7] +
                                       "; " + values[c.added + 8] + "; " + values[c.added + 9] + "). " +
                                       result.leftByStop.logged);
        const std::string stopped = "Import stopped: " + std::to_string(c.added) + " added";
        EXPECT_EQ(feedback.front().substr(0, stopped.size()), stopped);
    }
}

// Each kind of result on a line of its own, with its count and its first
// few values; a kind with none has no line.
TEST(ListPageTextTest, AnImportsFeedbackSaysEachKindInALineWithItsFirstFew)
{
    ListImportResult result;
    for (int i = 0; i < 12; ++i) {
        result.listed.Add("v" + std::to_string(i) + ".example");
    }
    result.refused.Add({"bad value", "not an address"});
    result.leftByStop.Add("late.example");
    result.leftByStop.Add("later.example");
    result.leftByStop.logged = "WhiteListing.xml import stopped by the service's stop after its last committed "
                               "batch: 0 of 2 values done in 0 transactions, 2 left out";
    EXPECT_THAT(ListPageText::ImportFeedback(result, "Imported"),
                ElementsAre("Import stopped: 0 added",
                            "12 listed already (the first 10: v0.example; v1.example; v2.example; v3.example; "
                            "v4.example; v5.example; v6.example; v7.example; v8.example; v9.example)",
                            "1 refused: bad value (not an address)",
                            "2 not imported: the service stopped (late.example; later.example). WhiteListing.xml "
                            "import stopped by the service's stop after its last committed batch: 0 of 2 values done "
                            "in 0 transactions, 2 left out"));
    result.added.Add("<new>.example");
    EXPECT_THAT(ListPageText::ImportFeedbackHtml(result, "Imported"),
                testing::StartsWith("Import stopped: 1 added (&lt;new&gt;.example)<br>\n12 listed already"));
    result.leftByStop = {};
    EXPECT_THAT(ListPageText::ImportFeedbackHtml(result, "Imported"),
                testing::StartsWith("Imported: 1 added (&lt;new&gt;.example)<br>\n12 listed already"));
}

// The same for the custom filters: rules in bounded transactions, a stop
// between two of them keeps the committed rules only.
TEST_F(ListTransferTest, ACustomFilterImportStopsOnlyBetweenTransactions)
{
    std::string rules = "<zarn::CustomFilters>\r\n";
    for (int i = 0; i < 7; ++i) {
        const std::string n = std::to_string(i);
        rules += "\t<zarn::Filter><zarn::Description>Rule " + n +
                 "</zarn::Description><zarn::EmailHeaderType>1</zarn::EmailHeaderType>"
                 "<zarn::SearchType>1</zarn::SearchType><zarn::Value>value " +
                 n + "</zarn::Value></zarn::Filter>\r\n";
    }
    rules += "</zarn::CustomFilters>\r\n";
    struct Case {
        const char* name;
        FilterListTransfer::List list;
        int stopAtAsk;  // the stop is asked from this question on; 0: never
        int added;
    };
    const Case cases[] = {
        {"whole, in three transactions", FilterListTransfer::List::kWhite, 0, 7},
        {"stopped before the third transaction", FilterListTransfer::List::kBlack, 3, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::HeldClock clock;  // only the row bound ends a transaction
        int asks = 0;
        const FilterListTransfer transfer(
            c.list, [&] { return c.stopAtAsk > 0 && ++asks >= c.stopAtAsk; }, {3, std::chrono::milliseconds(1000)});
        const ListImportResult result = transfer.ImportXml(rules);
        EXPECT_EQ(result.added.count, static_cast<size_t>(c.added));
        std::vector<std::string> stored;
        auto collect = [&stored](const auto& listed) {
            for (const auto& rule : listed) {
                stored.push_back(rule->GetDescription());
            }
        };
        if (c.list == FilterListTransfer::List::kWhite) {
            collect(FilterWhiteListingTable().List());
        } else {
            collect(FilterBlackListingTable().List());
        }
        std::vector<std::string> expected;
        for (int i = 0; i < c.added; ++i) {
            expected.push_back("Rule " + std::to_string(i));
        }
        EXPECT_EQ(stored, expected);
        EXPECT_TRUE(result.refused.empty());
        EXPECT_EQ(result.leftByStop.count, static_cast<size_t>(7 - c.added));
    }
}
