#pragma once
// The mail context of one SMTP session with its verdict: the ids of the
// rows the verdict stored the mail in (for the report-spam link) and
// whether the client is a trusted one. The filter settings, lists and
// filters come with the filter pipeline, which is not built yet: until
// then every mail is delivered.
//
// Thread safety: as fwk::IContext, one session thread.

#include "engine/IContext.h"

#include <string>

class MilterContext : public fwk::IContext {
public:
    MilterContext() = default;
    ~MilterContext() override = default;

    void NewEmail() override;
    MilterResult ProcessEmail(bool& spam) override;

    const std::string& GetBayesianId() const { return m_bayesianId; }
    const std::string& GetDeliveredId() const { return m_deliveredId; }

    // Set by the session for a trusted client; kept from mail to mail and
    // cleared only when the session's thread takes a new connection.
    void SetTrusted(bool trusted) { m_trusted = trusted; }
    bool IsTrusted() const { return m_trusted; }

private:
    std::string m_bayesianId = "0";
    std::string m_deliveredId = "0";
    bool m_trusted = false;
};
