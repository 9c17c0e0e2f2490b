// The custom white and black filter pages of the real program: adding,
// changing and deleting rules, the list with shortened values, the texts of
// refused posts (a regular expression that does not compile among them),
// the export file byte for byte and its import on either page, rules of each
// part of the mail and search type judging the next mail, and that only the
// administrator gets in.

#include "admin/lists/FilterListPage.h"
#include "tests/admin/lists/ListPageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;
using testsupport::ListPageGateway;
using testsupport::PageBrowser;

namespace {

struct FilterPage {
    const char* name;
    const char* table;
    const char* idColumn;
    bool white;
    const char* heading;  // as the page shows it, escaped
};

void PrintTo(const FilterPage& page, std::ostream* out)
{
    *out << page.name;
}

constexpr FilterPage kBlack{"FilterBlackListing", "filter_black_listing", "filter_black_id", false,
                            "Filters-&gt;Custom black"};
constexpr FilterPage kWhite{"FilterWhiteListing", "filter_white_listing", "filter_white_id", true,
                            "Filters-&gt;Custom white"};
constexpr FilterPage kFilterPages[] = {kBlack, kWhite};

using testsupport::Feedback;

struct Rule {
    std::string description;
    std::string value;
    int headerType = 1;
    int searchType = 1;
};

class FilterListPageTest : public testing::TestWithParam<FilterPage> {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start(); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_admin = std::make_unique<PageBrowser>(ListPageGateway::Get().Admin());
        Clear(kBlack);
        Clear(kWhite);
    }

    static std::string Path(const FilterPage& page = GetParam()) { return std::string("/") + page.name + ".srv"; }

    void Clear(const FilterPage& page)
    {
        for (const std::string& id : Ids(page)) {
            m_admin->GetConfirmed(Path(page) + "?Delete=" + id);
        }
    }

    static std::vector<std::string> Ids(const FilterPage& page = GetParam())
    {
        return ListPageGateway::Column(std::string("SELECT ") + page.idColumn + " FROM " + page.table + " ORDER BY " +
                                       page.idColumn);
    }

    // "description|value|header type|search type" by id.
    static std::vector<std::string> Rules(const FilterPage& page = GetParam())
    {
        return ListPageGateway::Column(std::string("SELECT description, value, email_header_type_id, search_type_id "
                                                   "FROM ") +
                                       page.table + " ORDER BY " + page.idColumn);
    }

    // An add, or the change of rule index through its edit form.
    HttpAnswer Post(const Rule& rule, const std::string& index = "0", const FilterPage& page = GetParam())
    {
        if (index != "0") {
            return m_admin->Submit(Path(page) + "?Edit=" + index, Path(page),
                                   {{"Description", rule.description},
                                    {"Value", rule.value},
                                    {"EmailHeaderType", std::to_string(rule.headerType)},
                                    {"SearchType", std::to_string(rule.searchType)}});
        }
        return m_admin->Post(Path(page), "Description=" + FormValue(rule.description) +
                                             "&Value=" + FormValue(rule.value) +
                                             "&EmailHeaderType=" + std::to_string(rule.headerType) +
                                             "&SearchType=" + std::to_string(rule.searchType) + "&Index=" + index);
    }

    std::unique_ptr<PageBrowser> m_admin;
};

// A row of the list; its delete link carries the session's token. The
// value's cell shows shown (the value when none) with the whole value in
// its title.
std::string Row(const std::string& highlight, const std::string& id, const std::string& description,
                const std::string& value, const std::string& header, const std::string& search, const std::string& path,
                const std::string& token, const std::string& shown = {})
{
    return "<tr class=\"" + highlight + "\"><td>" + description + "</td><td title=\"" + value + "\">" +
           (shown.empty() ? value : shown) + "</td><td>" + header +
           "</td><td>" + search + "</td><td><a href=\"" + path + "?Edit=" + id + "\">Edit</a></td><td><a href=\"" +
           path + "?Delete=" + id + "&amp;token=" + token + "\">Delete</a></td></tr>\n";
}

TEST_P(FilterListPageTest, AddsChangesAndDeletesRules)
{
    const std::string heading = std::string("<h1>") + GetParam().heading + "</h1>";
    EXPECT_THAT(m_admin->Get(Path()).body, HasSubstr("<td colspan=\"6\">The list is empty.</td>"));
    HttpAnswer answer = Post({"Invoices", "^Invoice [0-9]+$", 4, 2});
    EXPECT_THAT(answer.body, HasSubstr(heading)) << "a form post keeps the page's heading";
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", FilterListPage::kAdded)));
    EXPECT_THAT(answer.body, HasSubstr(">Add filter</button>"));
    const std::string sixty(60, 'x');
    const std::string sixtyOne = "y" + sixty;
    Post({"Long", sixtyOne, 6, 1});
    Post({"Sixty", sixty, 1, 1});
    const std::vector<std::string> ids = Ids();
    ASSERT_EQ(ids.size(), 3U);

    answer = m_admin->Get(Path());
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    EXPECT_THAT(answer.body,
                HasSubstr(Row("Gray", ids[0], "Invoices", "^Invoice &#91;0-9]+$", "E-mail Subject field",
                              "Regular Expression", Path(), m_admin->Token()) +
                          Row("", ids[1], "Long", sixtyOne, "E-mail Body fields", "Text", Path(), m_admin->Token(),
                              sixtyOne.substr(0, 58) + "...") +
                          Row("Gray", ids[2], "Sixty", sixty, "All fields", "Text", Path(), m_admin->Token())));

    // The edit link fills the form with the rule and marks its choices.
    answer = m_admin->Get(Path() + "?Edit=" + ids[0]);
    EXPECT_THAT(answer.body, HasSubstr(">Change Filter</button>"));
    EXPECT_THAT(answer.body, HasSubstr("name=\"Index\" value=\"" + ids[0] + "\""));
    EXPECT_THAT(answer.body, HasSubstr("value=\"Invoices\" required"));
    EXPECT_THAT(answer.body, HasSubstr(">^Invoice &#91;0-9]+$</textarea>"));
    EXPECT_THAT(answer.body, HasSubstr("<option value=\"4\" selected>"));
    EXPECT_THAT(answer.body, HasSubstr("value=\"2\" checked>"));
    EXPECT_THAT(answer.body, Not(HasSubstr("value=\"1\" checked>")));
    answer = Post({"Invoice numbers", "Invoice\r\nnumber", 5, 1}, ids[0]);
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", FilterListPage::kUpdated)));
    EXPECT_THAT(answer.body, HasSubstr(">Add filter</button>"));
    EXPECT_THAT(answer.body, HasSubstr("<option value=\"1\" selected>"));
    EXPECT_THAT(Rules()[0], "Invoice numbers|Invoice\r\nnumber|5|1");

    // The delete link asks first, naming the rule; only its answer deletes.
    answer = m_admin->Get(Path() + "?Delete=" + ids[1]);
    ASSERT_TRUE(PageBrowser::QuestionOf(answer.body));
    EXPECT_EQ(PageBrowser::QuestionOf(answer.body)->text, "Delete the filter Long?");
    EXPECT_EQ(Ids().size(), 3U);
    answer = m_admin->GetConfirmed(Path() + "?Delete=" + ids[1]);
    EXPECT_THAT(answer.body, HasSubstr(heading));
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", FilterListPage::kDeleted)));
    EXPECT_THAT(answer.body, Not(HasSubstr(sixtyOne.substr(0, 58))));
    EXPECT_EQ(Ids().size(), 2U);
}

TEST_P(FilterListPageTest, RefusedRulesGetTheirTextsAndWriteNothing)
{
    Post({"Kept", "kept value", 1, 1});
    const std::string kept = Ids()[0];
    const std::string types = "&EmailHeaderType=1&SearchType=1";
    const auto notOffered = [](const std::string& field) {
        return Feedback("Error", "The field " + field + " holds a value the form does not offer; nothing was changed.");
    };
    const struct {
        std::string form;
        std::string feedback;
    } cases[] = {
        {"Description=&Value=x" + types + "&Index=0", Feedback("Error", FilterListPage::kEmptyField)},
        {"Description=d&Value=" + types + "&Index=0", Feedback("Error", FilterListPage::kEmptyField)},
        {"Description=Kept&Value=other" + types + "&Index=0", Feedback("Error", FilterListPage::kTaken)},
        {"Description=Other&Value=kept%20value" + types + "&Index=0", Feedback("Error", FilterListPage::kTaken)},
        {"Description=d&Value=v" + types + "&Index=abc", Feedback("Error", FilterListPage::kInvalidKey)},
        {"Description=d&Value=v" + types + "&Index=99999",
         Feedback("Error", "The field ShownDescription is missing from the form; nothing was changed.")},
        {"Description=d&Value=v" + types + "&Index=" + kept +
             "&ShownDescription=Kept&ShownValue=kept%20value&ShownEmailHeaderType=1",
         Feedback("Error", "The field ShownSearchType is missing from the form; nothing was changed.")},
        {"Description=d&Value=v" + types + "&Index=99999&ShownDescription=Old&ShownValue=v&ShownEmailHeaderType=1"
                                           "&ShownSearchType=1",
         Feedback("Error", "Old was changed by another writer after this page was shown; nothing was stored. The "
                           "page now shows what is stored.")},
        // A post that is not the form's changes nothing and names the field.
        {"", Feedback("Error", "The field Description is missing from the form; nothing was changed.")},
        {"Description=d&Value=v&SearchType=1&Index=0",
         Feedback("Error", "The field EmailHeaderType is missing from the form; nothing was changed.")},
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=1",
         Feedback("Error", "The field Index is missing from the form; nothing was changed.")},
        // The page always shows one search type ticked.
        {"Description=d&Value=v&EmailHeaderType=1&Index=0",
         Feedback("Error", "The field SearchType is missing from the form; nothing was changed.")},
        {"Description=d&Value=v&EmailHeaderType=x&SearchType=1&Index=0", notOffered("EmailHeaderType")},
        {"Description=d&Value=v&EmailHeaderType=7&SearchType=1&Index=0", notOffered("EmailHeaderType")},
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=&Index=0", notOffered("SearchType")},
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=3&Index=0", notOffered("SearchType")},
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=3&Index=" + kept, notOffered("SearchType")},
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=+1&Index=0", notOffered("SearchType")},
        // A file field beside the rule's fields skips no check.
        {"Description=d&Value=v&EmailHeaderType=1&SearchType=7&Index=0&FileData=x", notOffered("SearchType")},
        {"Description=d&Value=v&EmailHeaderType=99&SearchType=1&Index=0&FileData=x", notOffered("EmailHeaderType")},
        {"Description=d&Value=v&EmailHeaderType=-5&SearchType=1&Index=0&FileData=", notOffered("EmailHeaderType")},
        {"Description=d&Value=v&EmailHeaderType=1&Index=0&FileData=x",
         Feedback("Error", "The field SearchType is missing from the form; nothing was changed.")},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(m_admin->Post(Path(), c.form).body, HasSubstr(c.feedback)) << c.form;
        EXPECT_THAT(Rules(), ElementsAre("Kept|kept value|1|1")) << c.form;
    }
    EXPECT_THAT(m_admin->Get(Path() + "?Delete=1x").body, HasSubstr(Feedback("Error", FilterListPage::kInvalidKey)));
    // An id of no rule, or one beyond an int, deletes nothing and says so.
    for (const std::string& id : {std::string("99999"), std::to_string((1LL << 32) + std::stoll(kept))}) {
        EXPECT_THAT(m_admin->GetConfirmed(Path() + "?Delete=" + id).body,
                    HasSubstr(Feedback("Error", FilterListPage::kInvalidKey)))
            << id;
        EXPECT_THAT(Rules(), ElementsAre("Kept|kept value|1|1")) << id;
    }

    // A pattern that does not compile is refused with the reason, and the
    // form keeps what was typed; as plain text the same value is fine.
    HttpAnswer answer = Post({"Broken", "fine\n(unclosed", 4, 2});
    EXPECT_THAT(answer.body,
                HasSubstr("<p class=\"feedback Error\" role=\"status\">Invalid regular expression, line 2: "));
    EXPECT_THAT(answer.body, HasSubstr("value=\"Broken\" required"));
    EXPECT_THAT(answer.body, HasSubstr(">fine\n(unclosed</textarea>"));
    EXPECT_THAT(answer.body, HasSubstr("<option value=\"4\" selected>"));
    EXPECT_THAT(answer.body, HasSubstr("value=\"2\" checked>"));
    // A change keeps its rule's id in the form while it is mended.
    EXPECT_THAT(Post({"Kept", "(", 1, 2}, kept).body, HasSubstr("name=\"Index\" value=\"" + kept + "\""));
    EXPECT_THAT(Rules(), ElementsAre("Kept|kept value|1|1"));
    EXPECT_THAT(Post({"Broken", "fine\n(unclosed", 4, 1}).body, HasSubstr(Feedback("Success", FilterListPage::kAdded)));
}

TEST_P(FilterListPageTest, ExportsByteForByteAndImportsOnEitherPage)
{
    const FilterPage& page = GetParam();
    const FilterPage& other = page.white ? kBlack : kWhite;
    Post({"Subject <rule>", "^Invoice & \"more\"\r\nsecond line", 4, 2});
    Post({"Body", "casino", 6, 1});
    const std::vector<std::string> ids = Ids();
    const std::string fileName = page.white ? "CustomWhiteListing.xml" : "CustomBlackListing.xml";
    auto item = [](const std::string& id, const std::string& description, int header, int search,
                   const std::string& value) {
        return "\t<zarn::Filter>\r\n\t\t<zarn::ID>" + id + "</zarn::ID>\r\n\t\t<zarn::Description>" + description +
               "</zarn::Description>\r\n\t\t<zarn::EmailHeaderType>" + std::to_string(header) +
               "</zarn::EmailHeaderType>\r\n\t\t<zarn::SearchType>" + std::to_string(search) +
               "</zarn::SearchType>\r\n\t\t<zarn::Value>" + value + "</zarn::Value>\r\n\t</zarn::Filter>\r\n";
    };
    const HttpAnswer file = m_admin->Get(Path() + "?ExportAll=yes");
    EXPECT_EQ(file.Header("content-type"), "application/x-xml");
    EXPECT_EQ(file.Header("content-disposition"), "attachment; filename=" + fileName);
    EXPECT_EQ(file.body,
              "<zarn::CustomFilters>\r\n" +
                  item(ids[0], "Subject &lt;rule&gt;", 4, 2, "^Invoice &amp; &quot;more&quot;&#13;&#10;second line") +
                  item(ids[1], "Body", 6, 1, "casino") + "</zarn::CustomFilters>\r\n");

    // Read back exactly, here and on the other page.
    const std::vector<std::string> before = Rules();
    Clear(page);
    EXPECT_THAT(m_admin->Upload(Path(), file.body).body,
                HasSubstr(Feedback("Success", std::string(FilterListPage::kImported) +
                                                  ": 2 added (Subject &lt;rule&gt;; Body)")));
    EXPECT_EQ(Rules(), before);
    EXPECT_THAT(m_admin->Upload(Path(other), file.body).body, HasSubstr(": 2 added"));
    EXPECT_EQ(Rules(other), before);

    // Each rule is checked as the form checks it; a broken file changes nothing.
    const std::string mixed = "<zarn::CustomFilters>\r\n" + item("1", "Body", 1, 1, "other value") +
                              item("2", "Broken", 1, 2, "(") + item("3", "Fresh", 3, 1, "fresh") +
                              "</zarn::CustomFilters>\r\n";
    const std::string answer = m_admin->Upload(Path(), mixed).body;
    EXPECT_THAT(answer, HasSubstr(std::string(FilterListPage::kImported) +
                                  ": 1 added (Fresh)<br>\n1 listed already (Body)<br>\n1 refused: Broken (regular "
                                  "expression does not compile, line 1: "));
    EXPECT_EQ(Rules().size(), 3U);
    std::string badType = item("2", "Bad type", 1, 1, "bad");
    badType.replace(badType.find(">1</zarn::EmailHeaderType>") + 1, 1, "x");
    EXPECT_THAT(m_admin
                    ->Upload(Path(), "<zarn::CustomFilters>\r\n" + item("1", "New", 1, 1, "new") + badType +
                                         "</zarn::CustomFilters>\r\n")
                    .body,
                HasSubstr("has a type that is not a number; nothing was imported."));
    // Types the form does not offer are not added; the rest are.
    const std::vector<std::string> beforeTypes = Rules();
    const std::string offered =
        m_admin
            ->Upload(Path(), "<zarn::CustomFilters>\r\n" + item("1", "Search 7", 1, 7, "s7") +
                                 item("2", "Header 99", 99, 1, "h99") + item("3", "Header -5", -5, 1, "h-5") +
                                 "</zarn::CustomFilters>\r\n")
            .body;
    EXPECT_THAT(offered, HasSubstr("Search 7 (a type the form does not offer); Header 99 (a type the form does not "
                                   "offer); Header -5 (a type the form does not offer)"));
    EXPECT_EQ(Rules(), beforeTypes);
    // A number beyond an int is not wrapped onto a type that is offered.
    std::string wrapped = item("1", "Header wrapped", 1, 1, "wrapped");
    wrapped.replace(wrapped.find(">1</zarn::EmailHeaderType>") + 1, 1, "4294967297");
    EXPECT_THAT(m_admin->Upload(Path(), "<zarn::CustomFilters>\r\n" + wrapped + "</zarn::CustomFilters>\r\n").body,
                HasSubstr("has a type that is not a number; nothing was imported."));
    EXPECT_EQ(Rules(), beforeTypes);
    EXPECT_THAT(m_admin->Upload(Path(), "casino\r\n").body,
                HasSubstr(Feedback("Error", "The file is not a custom filter file; nothing was imported.")));
    EXPECT_EQ(Rules().size(), 3U);
}

struct JudgedCase {
    const char* name;
    Rule rule;
    std::string from;
    std::string to;
    std::vector<std::string> matching;
    std::vector<std::string> passing;
};

// A mail's header and body lines (after From and To); every one carries the
// offer that the black rule of the white filter case catches.
std::vector<std::string> Lines(const std::string& from, const std::string& to, std::vector<std::string> rest)
{
    std::vector<std::string> lines = {"From: " + from, "To: " + to};
    lines.insert(lines.end(), rest.begin(), rest.end());
    lines.push_back("special offer");
    return lines;
}

// A file is read as XML reads it: one saved as UTF-16 (Windows's
// "Unicode", with its byte-order mark) is read whole, its NUL bytes no
// reason to refuse the request; one in Latin-1 without a declaration is no
// UTF-8 and is refused, saying so; neither stores a byte that is no UTF-8.
TEST_P(FilterListPageTest, AFileInUtf16IsReadAndOneThatIsNoUtf8IsRefused)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<zarn::CustomFilters>\r\n\t<zarn::Filter>"
        "<zarn::Description>Gr\xC3\xBCnkohl</zarn::Description><zarn::EmailHeaderType>4"
        "</zarn::EmailHeaderType><zarn::SearchType>1</zarn::SearchType><zarn::Value>"
        "Gr\xC3\xBCnkohl \xE2\x80\x93 \xE2\x82\xAC</zarn::Value></zarn::Filter>\r\n</zarn::CustomFilters>\r\n";
    std::string utf16 = "\xFF\xFE";
    for (const char16_t unit : std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<zarn::CustomFilters>"
                                              u"\r\n\t<zarn::Filter><zarn::Description>Gr\u00FCnkohl"
                                              u"</zarn::Description><zarn::EmailHeaderType>4</zarn::EmailHeaderType>"
                                              u"<zarn::SearchType>1</zarn::SearchType><zarn::Value>Gr\u00FCnkohl "
                                              u"\u2013 \u20AC</zarn::Value></zarn::Filter>\r\n"
                                              u"</zarn::CustomFilters>\r\n")) {
        utf16 += static_cast<char>(unit & 0xFF);
        utf16 += static_cast<char>(unit >> 8);
    }
    EXPECT_THAT(m_admin->Upload(Path(), utf16).body,
                HasSubstr(Feedback("Success", std::string(FilterListPage::kImported) + ": 1 added (Gr\xC3\xBCnkohl)")));
    EXPECT_THAT(Rules(), ElementsAre("Gr\xC3\xBCnkohl|Gr\xC3\xBCnkohl \xE2\x80\x93 \xE2\x82\xAC|4|1"));
    EXPECT_EQ(xml.find('\0'), std::string::npos);

    Clear(GetParam());
    std::string latin1 = xml.substr(xml.find("<zarn::CustomFilters>"));
    for (size_t at = latin1.find("\xC3\xBC"); at != std::string::npos; at = latin1.find("\xC3\xBC")) {
        latin1.replace(at, 2, "\xFC");
    }
    EXPECT_THAT(m_admin->Upload(Path(), latin1).body,
                HasSubstr("The file is not in UTF-8, and its XML declaration names no other encoding; nothing was "
                          "imported. Save it as UTF-8 and import it again."));
    EXPECT_TRUE(Rules().empty());
}

TEST_P(FilterListPageTest, EachPartAndSearchTypeJudgesTheNextMail)
{
    const FilterPage& page = GetParam();
    const std::string seller = "seller@spam.example";
    const std::string rcpt = "rcpt@local.test";
    const std::vector<JudgedCase> cases = {
        {"all fields, wildcard pattern",
         {"all", "free.*money", 1, 2},
         seller,
         rcpt,
         {"Subject: hi", "", "free easy money"},
         {"Subject: hi", "", "money for free"}},
        {"sender", {"sender", seller, 2, 1}, seller, rcpt, {"Subject: hi", ""}, {"Subject: hi", ""}},
        {"recipient",
         {"recipient", "<sales@local.test>", 3, 1},
         seller,
         "sales@local.test",
         {"Subject: hi", ""},
         {"Subject: hi", ""}},
        {"subject pattern",
         {"subject", "^Invoice [0-9]+$", 4, 2},
         seller,
         rcpt,
         {"Subject: Invoice 42", ""},
         {"Subject: Re: Invoice 42", ""}},
        {"header text",
         {"header", "X-Campaign: spring", 5, 1},
         seller,
         rcpt,
         {"Subject: hi", "X-Campaign: spring", ""},
         {"Subject: hi", "", "X-Campaign: spring"}},
        {"body, every line",
         {"body", "unsubscribe here\r\nlimited time", 6, 1},
         seller,
         rcpt,
         {"Subject: hi", "", "limited time", "unsubscribe here"},
         {"Subject: limited time", "", "unsubscribe here"}},
    };
    if (page.white) {
        Post({"offer", "special offer", 6, 1}, "0", kBlack);
    }
    const std::string caught = page.white ? testsupport::kQueued : testsupport::kRefused;
    const std::string missed = page.white ? testsupport::kRefused : testsupport::kQueued;
    for (const JudgedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The passing mail of the sender and recipient cases differs in its envelope.
        const std::string otherFrom = c.rule.headerType == 2 ? "buyer@spam.example" : c.from;
        const std::string otherTo = c.rule.headerType == 3 ? rcpt : c.to;
        const auto matching = Lines(c.from, c.to, c.matching);
        EXPECT_EQ(ListPageGateway::SendMail(c.from, c.to, matching), missed);
        EXPECT_THAT(Post(c.rule).body, HasSubstr(FilterListPage::kAdded));
        EXPECT_EQ(ListPageGateway::SendMail(c.from, c.to, matching), caught);
        if (!page.white) {
            EXPECT_THAT(ListPageGateway::Column("SELECT track_description FROM track ORDER BY track_id DESC LIMIT 1"),
                        ElementsAre(HasSubstr("Custom Filter Black::" + c.rule.description)));
        }
        EXPECT_EQ(ListPageGateway::SendMail(otherFrom, otherTo, Lines(otherFrom, otherTo, c.passing)), missed);
        Clear(page);
        EXPECT_EQ(ListPageGateway::SendMail(c.from, c.to, matching), missed);
    }
}

// "Müller" and "Möller" as UTF-8.
const std::string kMueller = "M\xC3\xBCller";
const std::string kMoeller = "M\xC3\xB6ller";

// A rule an administrator types as a reader shows the mail meets the mail
// however it wrote the word, whether the rule was typed on the page or
// imported from a UTF-8 file; a mail that shows another word passes.
TEST_P(FilterListPageTest, ARuleTypedAsTheMailShowsItMeetsEveryEncodingOfIt)
{
    const FilterPage& page = GetParam();
    const std::string from = "seller@spam.example";
    const std::string to = "rcpt@local.test";
    const std::vector<std::string> plainBody = {"MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8"};
    const auto body = [](const std::string& type, const std::string& encoding, const std::string& line) {
        return std::vector<std::string>{"Subject: hi", "MIME-Version: 1.0", "Content-Type: " + type,
                                        "Content-Transfer-Encoding: " + encoding, "", line};
    };
    const std::vector<JudgedCase> cases = {
        {"subject, Q word", {"subject", kMueller, 4, 1}, from, to,
         {"Subject: =?utf-8?q?Herr_M=C3=BCller?=", ""}, {"Subject: =?utf-8?q?Herr_M=C3=B6ller?=", ""}},
        {"subject, B word", {"subject", kMueller, 4, 1}, from, to,
         {"Subject: =?UTF-8?B?SGVyciBNw7xsbGVy?=", ""}, {"Subject: =?UTF-8?B?SGVyciBNw7ZsbGVy?=", ""}},
        {"subject, raw UTF-8", {"subject", kMueller, 4, 1}, from, to,
         {"Subject: Herr " + kMueller, plainBody[0], plainBody[1], ""},
         {"Subject: Herr " + kMoeller, plainBody[0], plainBody[1], ""}},
        {"subject, Latin-1 Q word", {"subject", kMueller, 4, 1}, from, to,
         {"Subject: =?iso-8859-1?q?Herr_M=FCller?=", ""}, {"Subject: =?iso-8859-1?q?Herr_M=F6ller?=", ""}},
        {"subject, named reference in the rule", {"subject", "M&uuml;ller", 4, 1}, from, to,
         {"Subject: =?utf-8?q?Herr_M=C3=BCller?=", ""}, {"Subject: =?utf-8?q?Herr_M=C3=B6ller?=", ""}},
        {"subject, numeric reference in the rule", {"subject", "M&#252;ller", 4, 1}, from, to,
         {"Subject: Herr " + kMueller, plainBody[0], plainBody[1], ""},
         {"Subject: Herr M&uuml;ller", ""}},
        {"subject, regular expression", {"subject", "^Herr M(\xC3\xBC|ue)ller$", 4, 2}, from, to,
         {"Subject: =?UTF-8?B?SGVyciBNw7xsbGVy?=", ""}, {"Subject: =?utf-8?q?Herr_M=C3=BCller_Jr?=", ""}},
        {"header, Q word", {"header", "X-Name: Herr " + kMueller, 5, 1}, from, to,
         {"Subject: hi", "X-Name: =?utf-8?q?Herr_M=C3=BCller?=", ""},
         {"Subject: hi", "", "X-Name: =?utf-8?q?Herr_M=C3=BCller?="}},
        {"header, the encoded form as sent", {"header", "=?koi8-r?", 5, 1}, from, to,
         {"Subject: hi", "X-Name: =?koi8-r?q?abc?=", ""}, {"Subject: hi", "", "X-Name: =?koi8-r?q?abc?="}},
        {"body, quoted-printable", {"body", "Herr " + kMueller, 6, 1}, from, to,
         body("text/plain; charset=utf-8", "quoted-printable", "Herr M=C3=BCller"),
         body("text/plain; charset=utf-8", "quoted-printable", "Herr M=C3=B6ller")},
        {"body, Base64", {"body", "Herr " + kMueller, 6, 1}, from, to,
         body("text/plain; charset=utf-8", "base64", "SGVyciBNw7xsbGVy"),
         body("text/plain; charset=utf-8", "base64", "SGVyciBNw7ZsbGVy")},
        {"body, HTML reference", {"body", "Herr " + kMueller, 6, 1}, from, to,
         body("text/html; charset=us-ascii", "7bit", "<p>Herr M&uuml;ller</p>"),
         body("text/html; charset=us-ascii", "7bit", "<p>Herr M&ouml;ller</p>")},
    };
    const auto typed = [this](const Rule& rule) { return Post(rule).body; };
    const auto imported = [this](const Rule& rule) {
        return m_admin
            ->Upload(Path(), "<zarn::CustomFilters>\r\n\t<zarn::Filter>\r\n\t\t<zarn::Description>" + rule.description +
                                 "</zarn::Description>\r\n\t\t<zarn::EmailHeaderType>" +
                                 std::to_string(rule.headerType) + "</zarn::EmailHeaderType>\r\n\t\t<zarn::SearchType>" +
                                 std::to_string(rule.searchType) + "</zarn::SearchType>\r\n\t\t<zarn::Value>" +
                                 rule.value + "</zarn::Value>\r\n\t</zarn::Filter>\r\n</zarn::CustomFilters>\r\n")
            .body;
    };
    struct Source {
        const char* name;
        std::function<std::string(const Rule&)> add;
        const char* added;
    };
    const Source sources[] = {{"typed", typed, FilterListPage::kAdded}, {"imported", imported, ": 1 added"}};
    if (page.white) {
        Post({"offer", "special offer", 6, 1}, "0", kBlack);
    }
    const std::string caught = page.white ? testsupport::kQueued : testsupport::kRefused;
    const std::string missed = page.white ? testsupport::kRefused : testsupport::kQueued;
    for (const Source& source : sources) {
        for (const JudgedCase& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ", " + c.name);
            EXPECT_THAT(source.add(c.rule), HasSubstr(source.added));
            EXPECT_EQ(Rules(), std::vector<std::string>{c.rule.description + "|" + c.rule.value + "|" +
                                                        std::to_string(c.rule.headerType) + "|" +
                                                        std::to_string(c.rule.searchType)})
                << "the rule is kept as typed";
            EXPECT_EQ(ListPageGateway::SendMail(c.from, c.to, Lines(c.from, c.to, c.matching)), caught);
            EXPECT_EQ(ListPageGateway::SendMail(c.from, c.to, Lines(c.from, c.to, c.passing)), missed);
            Clear(page);
        }
    }
    // The subject's stored form is the entity text.
    if (!page.white) {
        Post({"subject", kMueller, 4, 1});
        EXPECT_EQ(ListPageGateway::SendMail(from, to, Lines(from, to, {"Subject: =?utf-8?q?Herr_M=C3=BCller?=", ""})),
                  caught);
        EXPECT_THAT(ListPageGateway::Column("SELECT email_subject FROM quarantined ORDER BY quarantined_id DESC LIMIT 1"),
                    ElementsAre("Herr M&uuml;ller"));
    }
}

TEST_P(FilterListPageTest, TheFormSaysWhatIsCompared)
{
    EXPECT_THAT(m_admin->Get(Path()).body,
                HasSubstr("Subject, header and body rules meet the mail as a reader shows it (encoded words, "
                          "quoted-printable, Base64 and character sets decoded); \xC3\xB6, &amp;ouml; and &amp;#246; "
                          "are one character in a rule and in a mail."));
}

TEST_P(FilterListPageTest, OnlyTheAdministratorGetsIn)
{
    auto user = ListPageGateway::Get().User();
    EXPECT_THAT(user.Get(Path() + "?ExportAll=yes").body, HasSubstr(testsupport::kLoginFormMark));
    auto again = ListPageGateway::Get().User();
    EXPECT_THAT(again.Post(Path(), "Description=d&Value=v").body, HasSubstr(testsupport::kLoginFormMark));
    auto stranger = ListPageGateway::Get().Browser();
    EXPECT_THAT(stranger.Get(Path()).body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(stranger.Upload(Path(), "<zarn::CustomFilters></zarn::CustomFilters>").body,
                HasSubstr(testsupport::kLoginFormMark));
    EXPECT_TRUE(Rules().empty());
}

INSTANTIATE_TEST_SUITE_P(Filters, FilterListPageTest, testing::ValuesIn(kFilterPages),
                         [](const testing::TestParamInfo<FilterPage>& info) { return info.param.name; });

}  // namespace
