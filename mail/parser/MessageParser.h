#pragma once
// Streaming parser of one RFC 822 message, fed one line at a time (line
// ends removed by the caller) and never holding the whole message. It keeps
// the message header; a subclass learns of the message through OnHeaderEnd
// and either installs an entity to receive the body lines or takes them in
// OnBodyLine. Call ParseLine for every line, then End exactly once.
// Used by one thread; parsing never fails on malformed input.

#include "mail/parser/MIMEEntity.h"
#include "mail/parser/MessageHeader.h"

#include <memory>
#include <string_view>

namespace MailParser {

class MessageParser {
public:
    MessageParser() = default;
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;
    virtual ~MessageParser() = default;

    // CR characters inside the line split it into several lines.
    virtual void ParseLine(std::string_view line);
    virtual void End();

    const MessageHeader& GetHeader() const { return m_header; }
    bool IsHeaderDone() const { return m_headerDone; }

protected:
    // The message header is complete (empty line, or End without one).
    virtual void OnHeaderEnd() = 0;
    // A body line when no entity was installed.
    virtual void OnBodyLine(std::string_view line) = 0;
    // The end of the message when no entity was installed.
    virtual void OnBodyEnd() = 0;

    MessageHeader m_header;
    bool m_headerDone = false;
    // Receives the body lines when set, normally by OnHeaderEnd.
    std::unique_ptr<MIMEEntity> m_entity;

private:
    void Dispatch(std::string_view line);
};

}  // namespace MailParser
