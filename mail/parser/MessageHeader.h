#pragma once
// The top-level header of a message. Same contract as Header.

#include "mail/parser/Header.h"

namespace MailParser {

class MessageHeader : public Header {
};

}  // namespace MailParser
