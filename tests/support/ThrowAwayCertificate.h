#pragma once
// A self-signed certificate and its key made for one test, written as PEM
// files into a folder: the certificate names the given host names and IP
// addresses; the key is encrypted when a password is given. Also writes DH
// parameters (a fixed standard group, so nothing slow is generated).

#include <string>
#include <vector>

namespace testsupport {

struct ThrowAwayCertificate {
    std::string certificateFile;
    std::string keyFile;
    std::string dhFile;

    // Throws std::runtime_error when OpenSSL fails.
    static ThrowAwayCertificate Make(const std::string& folder, const std::vector<std::string>& dnsNames,
                                     const std::vector<std::string>& ipAddresses, const std::string& password);
};

}  // namespace testsupport
