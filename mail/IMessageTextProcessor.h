#pragma once
// Receiver of everything MessageTextParser extracts from one mail: the
// subject (at most once, when the message header ends), the text parts,
// then OnEnd once. Called on the parser's thread only.

#include "mail/IMessagePartProcessor.h"

#include <string_view>

class IMessageTextProcessor : public IMessagePartProcessor {
public:
    // rawValue is the Subject field as stored, folds kept.
    virtual void OnSubject(std::string_view rawValue, std::u16string_view decodedSubject) = 0;
    virtual void OnEnd() = 0;
};
