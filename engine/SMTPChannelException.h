#pragma once
// How an SMTP session ends or turns: every state handler of SMTPChannel
// either returns the next state or throws one of these. The session loop
// catches them: RSET goes on with the next mail of the same client, the
// others end the session (a plain SMTPChannelException is a failure and is
// logged as an error; the two quit kinds are orderly ends).
// Copyable; thrown by value.

#include "framework/StdException.h"

#include <string>

class SMTPChannelException : public StdException {
public:
    using StdException::StdException;
};

// The session ends normally (QUIT, a silent or vanished client).
class SMTPChannelQuitException : public SMTPChannelException {
public:
    using SMTPChannelException::SMTPChannelException;
};

// The session ends after the verdict on a mail was answered.
class SMTPChannelQuitNoRelayException : public SMTPChannelException {
public:
    using SMTPChannelException::SMTPChannelException;
};

// The client's RSET or a delivered mail: the session goes on with the next
// mail on the same connections.
class SMTPChannelRSETException : public SMTPChannelException {
public:
    using SMTPChannelException::SMTPChannelException;
};
