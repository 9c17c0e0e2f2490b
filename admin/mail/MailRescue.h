#pragma once
// The rescue of one stored mail: a grey-listed or quarantined mail is sent
// to the site's MTA (settings mta_hostname, mta_port) with the system's
// SMTP client and its row is marked rescued. Only once the MTA has taken
// the mail does the system learn from it:
//   - grey-listed mail: its sender becomes a grey-listing friend (a mail
//     younger than 0.015 days is left out);
//   - quarantined by the Bayesian filter: the mail joins the corpus as
//     good mail and the classifier reloads;
//   - any other quarantined mail rescued by the administrator: its sender
//     goes off the black list and onto the white list, when the white
//     list's own check (ListValueCheck) takes it: a sender of a local
//     domain stays off the white list, and the message says why. A sender
//     holding "*" or "?" would be read as a pattern by both lists: it
//     changes neither.
// The lists and the friends learn the sender in the form they meet it in
// a mail (Mailbox::ListForm): "\"a\"@d.test" as a@d.test.
// A mail quarantined and already rescued teaches nothing again. A sender
// without "@", on the way to the sender test, goes out as the null sender.
//
// The administrator may rescue any mail; a mail user only mail addressed
// to one of his addresses. The four pages that rescue differ only in their
// Variant (texts, HELO name, log lines).
//
// One object per rescue, used on the thread of its request. No lock is held
// while the MTA is talked to: the friends and corpus locks are taken only
// for their learning step.

#include <string>

class MailRescue {
public:
    enum class Store { kGreyListing, kQuarantine };

    struct Variant {
        Store store;
        // Starts every log line, e.g. "Quarantined::DoRescue - ".
        const char* logPrefix;
        // The HELO name; empty for the mta_hostname setting (default
        // "127.0.0.1").
        const char* heloName;
        // Each with two %s: the sender, then the subject or the recipients.
        const char* failureText;
        const char* successText;
        // The texts name the subject (the digest-link pages) instead of
        // the recipients (the search pages).
        bool namesSubject;
        // The words naming the learning tables in the error log lines.
        const char* friendsLabel;
        const char* corpusLabel;
        const char* corpusUnknownLabel;
    };

    // The link page of grey-listed mail and of quarantined mail in digests,
    // and the grey-listing and quarantine search pages.
    static const Variant kRescueGreyListing;
    static const Variant kRescueQuarantine;
    static const Variant kGrayListing;
    static const Variant kQuarantined;

    static constexpr const char* kGreyMissing = "Email no longer exist in grey listing table.";
    static constexpr const char* kQuarantineMissing = "Email no longer exist in quarantine table.";
    static constexpr const char* kNotYours = "Only mail addressed to you can be rescued";
    // A mail already rescued is sent again only when asked to again.
    static constexpr const char* kAlreadyRescued = "This mail was already rescued; it was not sent again.";
    static constexpr const char* kAgainQuestion = "This mail was already rescued. Send it again?";
    static constexpr const char* kAgainButton = "Send again";
    // The parameter that asks for it, with a value of IssueAgain: good for
    // one sending, so a reload or a second click sends nothing more.
    static constexpr const char* kAgain = "Again";
    // Follows the success text when the row could not be marked.
    static constexpr const char* kNotMarked = " <br/> but it could not be marked as rescued";
    // Follows the success text when the white list refused the sender,
    // then one of the reasons.
    static constexpr const char* kNotWhiteListed = " <br/> The sender was not white-listed: ";
    static constexpr const char* kOwnDomainSender =
        "it is an address of one of your own domains, which anyone can forge; mail from inside is recognized "
        "anyway.";
    static constexpr const char* kPatternSender = "it holds \"*\" or \"?\", which the white list reads as a pattern.";
    static constexpr const char* kInvalidSender = "it is not a value the white list takes.";

    struct Outcome {
        // The MTA took the mail and its row is marked.
        bool rescued = false;
        // Nothing was sent: the row was rescued before (kAlreadyRescued).
        bool alreadyRescued = false;
        // ... and the request carried a value to send it again that was
        // used already (or is being used): no question to ask once more.
        bool repeated = false;
        // An HTML fragment ("<br/>" breaks); every value from the mail or
        // the MTA in it is escaped.
        std::string message;
        // "Error" or "Success".
        std::string type;
    };

    // userId: the login's user (session value "LoginUserid"); administrator:
    // the session logged in as the administrator's account; session: the
    // web session the request came in, to which the values of IssueAgain
    // belong.
    MailRescue(const Variant& variant, std::string userId, bool administrator, std::string session = {});

    // What a rescue link shows before it acts: the stored mail's sender,
    // subject and date, as stored.
    struct Summary {
        std::string sender;
        std::string subject;
        std::string created;
        // The row was rescued before.
        bool rescued = false;
    };

    // Rescues the row with this id (the decimal id, not its Base64 text);
    // a row rescued before only with a value of IssueAgain for it and for
    // this object's session (again), which the sending uses up. One rescue of a row runs at a time: a
    // second request meanwhile sends nothing.
    Outcome Rescue(int id, const std::string& again = {});
    // A new value that lets one request of the session send the rescued
    // row again. Each session keeps a bounded number (process-wide,
    // locked), its oldest going first: the questions one session views
    // never push out another's.
    [[nodiscard]] static std::string IssueAgain(Store store, int id, const std::string& session = {});
    // The summary of the row for one who may rescue it; false with the
    // outcome's message when the row is gone or not addressed to the user.
    bool Preview(int id, Summary& summary, Outcome& outcome) const;

    // True for the administrator, and for a user when one of the bracketed
    // addresses of recipientText is one of his aliases (letter case aside).
    [[nodiscard]] bool MayActOn(const std::string& recipientText) const;

    // The first two "%s" of format replaced by the values, as they are.
    [[nodiscard]] static std::string Fill(const std::string& format, const std::string& first,
                                          const std::string& second);

private:
    // kOffBlackList: kLists but for the white list, which refuses the
    // sender.
    enum class Learning { kNone, kFriend, kCorpus, kLists, kOffBlackList };

    struct Record {
        std::string sender;
        std::string recipientText;
        std::string body;
        std::string subject;
        std::string created;
        std::string reason;
        std::string rescued;
    };

    bool Read(int id, Record& record) const;
    [[nodiscard]] static bool WasRescued(const Record& record);
    // What the mail will teach once delivered; may empty the sender.
    Learning PlanLearning(Record& record) const;
    Learning PlanGreyLearning(Record& record) const;
    Learning PlanQuarantineLearning(Record& record) const;
    // What the lists learn of the sender (kLists, kOffBlackList or kNone);
    // unlisted gets kNotWhiteListed and the reason when the white list
    // stays without it.
    static Learning PlanListLearning(const std::string& sender, std::string& unlisted);
    void Learn(Learning learning, const Record& record) const;
    void LearnGuarded(Learning learning, const Record& record) const;
    // Sends the mail; on failure the outcome carries the reason.
    bool Deliver(const Record& record, Outcome& outcome) const;
    bool MarkRescued(int id) const;
    std::string Text(const char* format, const Record& record, const std::string& recipientList) const;

    const Variant& m_variant;
    std::string m_userId;
    bool m_administrator;
    std::string m_session;
};
