#pragma once
// The socket of one key-service command: reads the service's settings from
// the product's settings file, connects on construction (unless the service
// is off) and posts one form-encoded command to "/Encrypt.srv".
// One object per command, on one thread.

#include "framework/SettingsTable.h"
#include "keyclient/NodeSocket.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EncryptSocket : public NodeSocket {
public:
    using Field = std::pair<const char*, std::string>;

    static constexpr const char* kPath = "/Encrypt.srv";
    static constexpr int kDefaultTimeoutMs = setting::kQmTimeout.DefaultInt();

    // Throws SocketException when the service cannot be reached.
    EncryptSocket();
    ~EncryptSocket() override = default;

    // Posts "command=<command>" and the fields; the reply body. status is
    // set from the body.
    std::string RequestCommand(const char* command, const std::vector<Field>& fields, std::string& status);

    // application/x-www-form-urlencoded: letters, digits and "-._*" stay,
    // a blank becomes "+", every other byte "%XX".
    static std::string FormEncode(std::string_view value);

protected:
    void ReadSettings() override;

private:
    static void LoadSettingsFile();
};
