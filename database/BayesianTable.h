#pragma once
// The Bayesian filter's training corpus (table `bayesian`): one stored mail
// per row, marked spam (1) or good (0), one row per decoded subject. A
// later mail with a subject already stored adds its recipients to that row
// instead of replacing it, so every recipient sees the row and the report
// links of all copies name it. The
// class stores and lists the mails, keeps the corpus within `bayesian_max`
// rows, builds the word statistics (BayesianCorpus) from every stored mail
// on activation, and judges a mail against them.
//
// The word statistics are built as the lists' copies are (ListCache): read
// on a connection of their own, into a new object, which is published
// whole once built. A mail is judged by the one published last and never
// waits for a build, nor for a listing, which reads one page of rows on a
// connection of its own too.
//
// Thread safety: an object belongs to the thread that made it; objects of
// different threads work at once. Builds run one at a time. CheckSpam,
// Classifier, IsFull and GetCorpusCount may be called from any thread
// without an object.

#include "bayes/BayesianCorpus.h"
#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BayesianTable : public ZarnDatabase {
public:
    static constexpr int kSpam = 1;
    static constexpr int kGood = 0;
    // The judgement keeps the 30 most telling words of a mail and calls it
    // spam above this combined probability.
    static constexpr int kWordsToKeep = 30;
    static constexpr double kSpamThreshold = 0.9;
    // The page's status value that deletes a row instead of marking it.
    static constexpr int kDeleteStatus = 2;
    static constexpr const char* kClearGood = "AllHam";
    static constexpr const char* kClearSpam = "AllSpam";
    static constexpr size_t kSubjectLength = 70;
    static constexpr size_t kSenderLength = 25;
    // What a mail user reads in a row whose stored copy was another's.
    static constexpr const char* kHiddenSender = "(not shown)";
    static constexpr const char* kHiddenSubject = "(Text not shown)";
    static constexpr const char* kHiddenBody = "The stored copy of this mail was addressed to another recipient.";
    // A listing of every row from its offset on.
    static constexpr size_t kEveryRow = std::numeric_limits<size_t>::max();

    // Called at each row a build or a listing reads, on its thread, while
    // the read is open; none by default. Lets a test hold a build there.
    using ReadPause = void (*)();
    static void SetReadPause(ReadPause pause);

    // The row template is what Current renders each row from; writers pass
    // none.
    explicit BayesianTable(std::string rowTemplate = "");
    ~BayesianTable() override;

    // At start-up: counts the corpus and, with more than one row, loads the
    // word statistics. Failures are logged.
    void Create();
    // Rebuilds the word statistics from every stored mail while the filter
    // is switched on (`use_bayesian`) and active (`bayesian_active`), on
    // the calling thread, and publishes them once built; otherwise they
    // stay as they are. A build the stop abandons leaves them as they are.
    void ActivateBayesianCorpus();

    // What Add does to a stored mail with the same subject, besides adding
    // the new recipients: the filter's own verdicts leave the row's class
    // as it was taught (a user's report stays), a user's correction sets it.
    enum class SameSubject { kKeepClass, kTakeClass };

    // Stores the mail as spam (1) or good (0) with its recipients, or adds
    // its recipients to the stored mail of the same subject, whose text and
    // owner (the recipients of the stored copy) stay. Answers the
    // row's id as decimal text, "" when nothing was stored. The word
    // statistics learn the mail only at the next activation.
    std::string Add(const Pointer<Email>& mail, int spam, SameSubject sameSubject = SameSubject::kKeepClass);
    // The stored recipient list with each bracketed address of added that
    // it lacks (letter case aside) appended; a list of none ("" or "none")
    // becomes added.
    [[nodiscard]] static std::string MergeRecipients(const std::string& stored, const std::string& added);
    void Delete(int id);
    // Sets the row's spam value; no recount. False when no row has the id
    // or the write failed.
    bool Update(int spam, int id);
    // A change from the corpus page's form: status kDeleteStatus deletes the
    // row, kSpam or kGood becomes its spam value; any other status changes
    // nothing.
    void ProcessPostMessage(int id, int status);
    // Keeps the corpus below `bayesian_max` once it is full, so it goes on
    // learning: deletes at most the excess and one row more, oldest first,
    // and only rows created before date (UTC "%Y-%m-%d %H:%M:%S"), then
    // reloads the word statistics.
    void RemoveByDate(const std::string& date);
    // "AllHam" deletes the good rows, "AllSpam" the spam rows, any other
    // text every row (case-sensitive).
    void Clear(const std::string& which);

    // At most limit rows from the offset on (in the order newest first),
    // each rendered from the row template; "" when there are none, " "
    // after a failure. Recounts. Reads only the rows it renders.
    std::string Current(size_t offset = 0, size_t limit = kEveryRow);
    // As Current, but only the rows of mail addressed to one of the
    // addresses (letter case aside); the spam and ham counts are of those
    // rows, and the corpus total is left as it is. A row shows its sender,
    // subject and text only when its stored copy was addressed to one of
    // the addresses (for a row that does not name its copy's recipients:
    // when they are its only recipients); otherwise a placeholder.
    std::string CurrentFor(const std::vector<std::string>& addresses, size_t offset = 0, size_t limit = kEveryRow);
    // The stored recipients of the row ("" for a row stored before they
    // were kept); none when there is no such row or the read failed.
    [[nodiscard]] std::optional<std::string> Recipients(int id);
    // The number of rows, stored as the corpus total; also sets the spam
    // and ham counts of this object. 0 after a failure.
    int Count();

    // True when the filter is active and the word statistics published
    // last judge the mail spam; the mail is then marked known spam,
    // quarantined by the Bayesian filter. Never waits for a build.
    static bool CheckSpam(const Pointer<Email>& mail);
    // The word statistics published last: empty before the first build.
    [[nodiscard]] static std::shared_ptr<const BayesianCorpus> Classifier();

    // The corpus total as last counted has reached `bayesian_max`.
    [[nodiscard]] static bool IsFull();
    [[nodiscard]] static int GetCorpusCount();

    [[nodiscard]] int GetSpamCount() const { return m_spamCount; }
    [[nodiscard]] int GetHamCount() const { return m_hamCount; }

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    // Throwing forms of Count and ActivateBayesianCorpus, so each caller
    // logs a failure under its own name.
    int CountRows();
    static void Train();
    bool Write(const char* method, const std::string& sql);
    void ReadCounts(char** values);
    // Renders the rows of the query on a connection of its own, then runs
    // the count query there; " " after a failure, logged under place.
    std::string List(const std::string& query, const std::string& countQuery, const char* place);
    void RenderRow(char** values);
    // The reader of CurrentFor may see the text of a row with these
    // recipients whose stored copy went to owner; anyone else may.
    [[nodiscard]] bool ReaderMaySee(const std::string& recipients, const std::string& owner) const;

    std::string m_rowTemplate;
    std::string m_result;
    std::string m_offset = "0";
    int m_viewLength = kDefaultViewLength;
    int m_spamCount = 0;
    int m_hamCount = 0;
    bool m_found = false;
    // The bracketed lower-case addresses of CurrentFor's reader while it
    // lists; none for a listing of everything.
    std::optional<std::vector<std::string>> m_reader;
};
