#pragma once
// Runs a long piece of page work (a list import, a batch of corpus marks)
// as a row of short transactions instead of one long one or one per row:
// each ends after a bounded number of rows or once it ran a bounded time,
// whichever comes first. Between two of them the writers of this program
// that wait for the file's write lock (the mail's group commit) get it, and
// the work asks whether a stop came: then it ends at its last committed
// transaction.
//
// A transaction that fails stores none of its rows and ends the work there.
//
// Thread safety: an object belongs to the thread that runs it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

// Where one transaction of BoundedTransactions ends: after this many rows,
// or once it ran this long (the process's clock), whichever comes first.
struct TransactionBounds {
    size_t rows = 250;
    std::chrono::milliseconds time{5};
};

class BoundedTransactions {
public:
    using Limits = TransactionBounds;

    // Runs work in one transaction and commits it; throws when it was not
    // stored (SQLiteException or any other).
    using Transaction = std::function<void(const std::function<void()>& work)>;
    // The statements of row index, inside the transaction.
    using Row = std::function<void(size_t index)>;
    using StopAsked = std::function<bool()>;
    // Inside each transaction, after its rows: how many rows are done once
    // it commits. What it throws fails the transaction.
    using Done = std::function<void(size_t done)>;

    struct Outcome {
        // Rows [0, committed) are in committed transactions; none after.
        size_t committed = 0;
        size_t transactions = 0;
        // A stop came before every row was done.
        bool stopped = false;
        // Why the transaction after the committed rows failed; empty when
        // none did.
        std::string error;
    };

    BoundedTransactions(Transaction transaction, StopAsked stopAsked, Limits limits = {});

    Outcome Run(size_t rows, const Row& row) const;
    void RecordDone(Done done) { m_done = std::move(done); }

private:
    // Runs rows from first on in one transaction; answers the end of them.
    size_t RunOne(size_t first, size_t rows, const Row& row) const;

    Transaction m_transaction;
    StopAsked m_stopAsked;
    Limits m_limits;
    Done m_done;
};
