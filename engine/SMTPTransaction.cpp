#include "engine/SMTPTransaction.h"

void SMTPTransaction::ForgetRefusedLine()
{
    const size_t from = authStart.value_or(envelope.empty() ? 0 : envelope.size() - 1);
    if (from < envelope.size()) {
        envelope.erase(envelope.begin() + static_cast<std::ptrdiff_t>(from), envelope.end());
    }
    authStart.reset();
}
