#include "database/BoundedTransactions.h"

#include "database/SqlLite.h"
#include "framework/Clock.h"

#include <exception>
#include <utility>

BoundedTransactions::BoundedTransactions(Transaction transaction, StopAsked stopAsked, Limits limits)
    : m_transaction(std::move(transaction)), m_stopAsked(std::move(stopAsked)), m_limits(limits)
{
}

BoundedTransactions::Outcome BoundedTransactions::Run(size_t rows, const Row& row) const
{
    Outcome outcome;
    while (outcome.committed < rows) {
        if (outcome.transactions > 0) {
            SqlLite::LetWaitingWritersIn();
        }
        if (m_stopAsked && m_stopAsked()) {
            outcome.stopped = true;
            return outcome;
        }
        try {
            outcome.committed = RunOne(outcome.committed, rows, row);
        } catch (const std::exception& e) {
            outcome.error = e.what();
            return outcome;
        }
        ++outcome.transactions;
    }
    return outcome;
}

size_t BoundedTransactions::RunOne(size_t first, size_t rows, const Row& row) const
{
    size_t end = first;
    m_transaction([&] {
        const fwk::Clock::SteadyTime until = fwk::Clock::Get().Steady() + m_limits.time;
        end = first;
        do {
            row(end++);
        } while (end < rows && end - first < m_limits.rows && fwk::Clock::Get().Steady() < until);
        if (m_done) {
            m_done(end);
        }
    });
    return end;
}
