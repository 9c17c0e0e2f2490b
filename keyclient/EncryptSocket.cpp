/*
 * Gives NodeSocket the settings and request format of the key service. ReadSettings copies host,
 * port and time-out from Config when the version has changed; RequestCommand builds a form body,
 * posts it and derives the status from the reply.
 */
#include "keyclient/EncryptSocket.h"

#include "framework/Config.h"
#include "framework/ConfigException.h"
#include "framework/SettingsTable.h"
#include "platform/SettingsFile.h"

namespace {

constexpr const char* kHexDigits = "0123456789ABCDEF";

bool KeptAsIs(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '*';
}

}  // namespace

EncryptSocket::EncryptSocket() : NodeSocket(kPath)
{
    Connect();
}

void EncryptSocket::LoadSettingsFile()
{
    try {
        Config::Load(platform::SettingsFile::DefaultPath(), "");
    } catch (const ConfigException&) {
        // No readable settings file: the values read before stay, and
        // without any the service is off.
    }
}

void EncryptSocket::ReadSettings()
{
    LoadSettingsFile();
    const int version = Config::GetVersion();
    // Version 0 does not count as unchanged, so the values are then copied again at each call.
    if (version != 0 && version == m_settingsVersion) {
        return;
    }
    // A time-out of 0 or less would let a silent service hold the calling
    // program for ever.
    const int timeoutMs = Config::Int(setting::kQmTimeout);
    SetTimeout(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs);
    m_port = Config::Text(setting::kQmPort);
    m_host = Config::Text(setting::kQmUrl);
    // Recorded last, so that after a Config read that throws the values are not taken for current.
    m_settingsVersion = version;
}

std::string EncryptSocket::RequestCommand(const char* command, const std::vector<Field>& fields, std::string& status)
{
    std::string body = "command=";
    body += command;
    // For check_id with the user_name "a b&c" the body is "command=check_id&user_name=a+b%26c".
    // Names are added unencoded, so they must hold no reserved characters.
    for (const auto& [name, value] : fields) {
        body += '&';
        body += name;
        body += '=';
        body += FormEncode(value);
    }
    std::string reply = Post(body);
    status = ReplyStatus(reply);
    return reply;
}

std::string EncryptSocket::FormEncode(std::string_view value)
{
    std::string encoded;
    encoded.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, a byte such as 0xC3 is negative and its shift would index before
        // kHexDigits; as unsigned it gives 12 and 3, so "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if (KeptAsIs(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}
