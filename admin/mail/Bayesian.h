#pragma once
// The Bayesian filter's training corpus: every stored mail with its class,
// a page of rows at a time, and the corrections a user makes: flip one
// mail between spam and good, delete one mail, or (the administrator only)
// a batch of changes posted at once, clearing the good mail, the spam or
// everything, and switching the filter on or off. A mail user sees and
// changes only the rows of mail addressed to one of his aliases; rows that
// name no recipient are the administrator's alone. He is shown neither the
// batch form nor the administrator's switches.
//
// A clone serves one request on one connection thread. The listing reads
// only the rows it shows, on a connection of its own; switching the filter
// on rebuilds the word statistics on this thread and publishes them once
// built. The mail pipeline's Bayesian step waits for neither.

#include "database/BoundedTransactions.h"
#include "web/AdminPage.h"

#include <optional>
#include <string>

class Bayesian : public AdminPage {
public:
    static constexpr const char* kAdministratorOnly =
        "Only the administrator can clear the corpus or switch the filter on or off";
    static constexpr const char* kBadOffset = "Invalid page offset";
    static constexpr const char* kNotYours = "Only mail addressed to you can be changed";
    // A state sent back by the page that is no plain number.
    static constexpr const char* kBadState = "Invalid state";
    // A batch whose first transaction failed: none of its changes stayed.
    static constexpr const char* kBatchNotStored = "Failed. The changes were not stored";

    // What a posted batch stored: the changes in committed transactions
    // (the first stored of all), and whether a failure or a stop of the
    // service ended it before the rest.
    struct BatchOutcome {
        size_t changes = 0;
        size_t stored = 0;
        bool failed = false;
        bool stopped = false;
    };

    Bayesian();

    Pointer<WebServlet> Clone() override;

    // Applies a posted batch "k=<id>&c=<changed>&s=<status>...": each group
    // whose changed is "1" deletes the row (status "2") or sets its spam
    // value (0 or 1). Values are read undecoded as WholeNumber reads them:
    // a group with another value changes nothing. The changes go in
    // bounded transactions (BoundedTransactions), each holding the file's
    // write lock only for its own length, so the mail's writes get their
    // turn between them. A failed transaction or a stop of the
    // service (stopAsked; by default the web server's stop) ends the batch
    // at the last committed one; the log says how far it got.
    static BatchOutcome ProcessPostMessage(const std::string& rawData,
                                           const BoundedTransactions::StopAsked& stopAsked = {},
                                           BoundedTransactions::Limits limits = {});

protected:
    std::vector<const char*> GetActionNames() const override { return {"Delete", "Status", "Clear", "BayesianActive"}; }
    std::vector<const char*> GetConfirmedActionNames() const override { return {"Delete", "Clear"}; }
    // A row deleted from a later page of the listing goes back to it.
    std::vector<const char*> GetCarriedNames() const override { return {"Offset"}; }
    Question QuestionFor(const std::string& action, const std::string& value) override;
    void RefuseUnasked(const std::string& action, const std::string& value) override;
    void GetActions(WebRequest& request, WebResponse& response) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    // True for the administrator, and for a mail user on a row of his own
    // mail; else the feedback says so.
    // The row a Delete or Status link names, or none with the page's error.
    std::optional<int> ListedRow(const std::string& value);
    bool MayChange(int id);
    // The row's mail is addressed to one of the logged-in user's aliases.
    bool IsOwnRow(int id) const;
    // True when the action was one of the administrator's own.
    bool AdministratorAction(const std::string& clear, const std::string& active);
    // The state a page sent back (ActiveStatus, BayesianActive), or none
    // with the page's error.
    std::optional<int> SentState(const std::string& value);
    void DisplayResults(std::string& page, WebResponse& response);
    // The next and previous offsets from the current one.
    void BuildPageLinks();

    std::string m_pageSize = "50";
    std::string m_offset = "0";
    std::string m_previousOffset = "0";
};
