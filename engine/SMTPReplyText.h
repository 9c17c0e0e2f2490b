#pragma once
// The replies the gateway gives its clients itself, and those it builds:
// the greeting in the MTA's name and the refusal of a mail ("554 text
// [reason]"). A built reply is one line of at most 512 bytes with its
// CR LF (RFC 5321 4.5.3.1.5), never cut inside a UTF-8 character.
//
// Constants and pure functions, safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class SMTPReplyText {
public:
    static constexpr const char* kMTADownReply = "451 smtp server (KD), please try again later";
    static constexpr const char* kMTAFailedReply = "451 smtp server, please try again later";
    // A command no MTA connection took: the MTA's own 421 would end the
    // session.
    static constexpr const char* kMTALostReply = "451 4.4.2 smtp server connection lost, please try again later";
    static constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";
    static constexpr const char* kBadRecipient = "501 5.1.3 Bad recipient address syntax";
    static constexpr const char* kBadSender = "501 5.1.7 Bad sender address syntax";
    // A recipient before the MTA accepted a sender: a new MTA connection
    // would take it without one.
    static constexpr const char* kNoSender = "503 5.5.1 Bad sequence of commands, MAIL first";
    static constexpr const char* kRelayRefusedLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
    static constexpr const char* kMTARefusedLimit = "550 5.7.1 smtp server, multiple failures, bye...";
    static constexpr const char* kLocalDataReply = "354 Enter mail, end with \".\" on a line by itself";
    static constexpr const char* kNotImplementedReply = "502 5.5.1 Command not implemented";
    static constexpr const char* kUnreadableReply = "500 5.5.2 Syntax error, command unrecognized";
    static constexpr const char* kTooManyConnectionsReply = "421 4.7.0 Too many connections from your address";
    // A refused mail's reply when the client must not learn of the refusal.
    static constexpr const char* kSilentRefusal = "250 ok";
    static constexpr const char* kGreyListedReply = "451 smtp server, please try again later.";
    static constexpr const char* kByeReply = "221 bye";
    static constexpr const char* kShuttingDownReply = "421 4.3.2 Service shutting down";
    static constexpr const char* kClosingReply = "421 4.7.0 closing connection";
    static constexpr const char* kTimeoutReply = "421 4.4.2 timeout";
    static constexpr const char* kNoValidRecipients = "554 5.5.1 No valid recipients";
    static constexpr const char* kLineTooLong = "500 5.5.2 Line too long";
    static constexpr const char* kDataLineTooLong = "552 5.3.4 Line too long";
    static constexpr const char* kMailTooBig = "552 5.3.4 Message size exceeds fixed maximum message size";
    static constexpr const char* kUnofferedMechanism = "504 5.5.4 Unrecognized authentication type";
    // The MTA connection broke inside an AUTH exchange: its answers belong
    // to that connection and go nowhere else.
    static constexpr const char* kAuthBroken = "454 4.7.0 Temporary authentication failure";

    // The client's greeting: the MTA's own with " (KD)" when the settings
    // show it, else the product's in the name of the host the MTA's first
    // greeting line names.
    static std::string Greeting(const std::string& mtaGreeting, bool showMtaGreeting, const std::string& version);
    // The MTA's host name in its greeting, with a trailing blank; "" when
    // the greeting names none.
    static std::string CheckFQDN(const std::string& greeting);
    // "554 text [reason]" on one reply line. Where both are long, each keeps
    // at least half the room.
    static std::string RefusalLine(const std::string& text, const std::optional<std::string>& reason);
    // At most room bytes of the text, never cut inside a UTF-8 character.
    static std::string CutAtCharacter(std::string_view text, size_t room);
};
