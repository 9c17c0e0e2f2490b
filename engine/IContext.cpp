#include "engine/IContext.h"

namespace fwk {

void IContext::NewSession()
{
    m_authenticated = false;
    m_helo.clear();
    NewEmail();
}

void IContext::NewEmail()
{
    m_email = nullptr;
    m_email = MakePointer<Email>(true, false, true);
}

void IContext::AppendHeader(const std::string& text)
{
    if (m_email) {
        m_email->AppendHeader(text);
    }
}

void IContext::AppendBody(const std::string& text)
{
    if (m_email) {
        m_email->AppendBody(text);
    }
}

void IContext::AppendBodyLine(std::string_view line)
{
    if (m_email) {
        m_email->AppendBodyLine(line);
    }
}

void IContext::SetSubject(const std::string& text)
{
    if (m_email) {
        m_email->SetSubject(text);
    }
}

void IContext::SetMailFrom(const std::string& text)
{
    if (m_email) {
        m_email->SetMailFrom(text);
    }
}

void IContext::AddRecipient(const std::string& text)
{
    if (m_email) {
        m_email->AddRecipient(text);
    }
}

void IContext::SetHelo(const std::string& text)
{
    m_helo = text;
}

void IContext::SetClientIP(const uint32_t& address)
{
    m_clientIP = address;
}

void IContext::SetAuthenticated(bool authenticated)
{
    m_authenticated = authenticated;
}

int IContext::GetEmailID() const
{
    return m_email ? m_email->GetEmailId() : 0;
}

bool IContext::IsMultiRecipient() const
{
    return m_email ? m_email->HasMultipleRecipients() : false;
}

std::string IContext::GetHeaderText() const
{
    return m_email ? m_email->GetHeaders() : std::string();
}

std::string IContext::GetBody() const
{
    return m_email ? m_email->GetBody() : std::string();
}

std::string IContext::GetSmtpFrom() const
{
    return m_email ? m_email->GetMailFrom() : std::string();
}

std::string IContext::GetHeaderFrom() const
{
    return m_email ? m_email->GetHeaderFrom() : std::string();
}

std::string IContext::GetRecipients() const
{
    return m_email ? m_email->GetTo() : std::string();
}

}  // namespace fwk
