#include "engine/MilterContext.h"

void MilterContext::NewEmail()
{
    fwk::IContext::NewEmail();
}

MilterResult MilterContext::ProcessEmail(bool& spam)
{
    m_bayesianId = "0";
    m_deliveredId = "0";
    if (m_email) {
        m_email->SetSourceIp(m_clientIP);
    }
    return MilterResult::kContinue;
}
