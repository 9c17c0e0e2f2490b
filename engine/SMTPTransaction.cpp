#include "engine/SMTPTransaction.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kEmptyEnvelopeLineLimit = 3;

}  // namespace

size_t SMTPTransaction::ExchangeStart() const
{
    return authStart.value_or(envelope.empty() ? 0 : envelope.size() - 1);
}

void SMTPTransaction::Record(const SMTPClientLine& line)
{
    envelope.push_back(line);
    if (line.command.GetVerb() == SMTPVerb::kData) {
        envelope.back().text = "DATA";
    }
}

bool SMTPTransaction::CountEmptyLine(const SMTPClientLine& line)
{
    if (!line.text.empty()) {
        emptyEnvelopeLines = 0;
        return false;
    }
    return ++emptyEnvelopeLines >= kEmptyEnvelopeLineLimit;
}

bool SMTPTransaction::HasSender() const
{
    return std::any_of(envelope.begin(), envelope.end(),
                       [](const SMTPRecordedLine& line) { return line.command.GetVerb() == SMTPVerb::kMail; });
}

void SMTPTransaction::ForgetRefusedLine()
{
    const size_t from = ExchangeStart();
    if (from < envelope.size()) {
        envelope.erase(envelope.begin() + static_cast<std::ptrdiff_t>(from), envelope.end());
    }
    authStart.reset();
}

std::vector<SMTPRecordedLine> SMTPTransaction::TakeLogin()
{
    const auto from = envelope.begin() + static_cast<std::ptrdiff_t>(std::min(ExchangeStart(), envelope.size()));
    std::vector<SMTPRecordedLine> login(std::make_move_iterator(from), std::make_move_iterator(envelope.end()));
    envelope.erase(from, envelope.end());
    authStart.reset();
    return login;
}
