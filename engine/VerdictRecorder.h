#pragma once
// Writes every row an outcome of the verdict leaves, in one place. Before
// the client hears the verdict, Keep stores what the verdict keeps of the
// mail: the Bayesian corpus row, the quarantine row and the delivered copy,
// in that order, their ids into the verdict. Once the mail's fate is known
// (refused, deferred, delivered, or failed on the way), Track writes its
// tracking row: the verdict's description, ": " and the reply the client
// got, with the outcome's status.
//
// Stateless; safe from any thread, since the tables serialise themselves.

#include "engine/Verdict.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <string>

class VerdictRecorder {
public:
    // Notes the stored rows' ids in the verdict, and a refused mail that
    // the quarantine could not take.
    static void Keep(Verdict& verdict, const Pointer<Email>& mail);
    // Writes the mail's tracking row with the status id (Email::kStatus...).
    static void Track(const Verdict& verdict, const Pointer<Email>& mail, const std::string& reply, int status);
};
