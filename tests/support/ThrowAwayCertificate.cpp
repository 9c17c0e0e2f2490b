/*
 * Builds a P-256 key, a certificate signed with that same key and a set of DH parameters, and
 * writes each to its own PEM file. Make drives the helpers in that order. OpenSSL objects sit in
 * unique_ptr types with the matching free function, so a failed Check, which throws, releases
 * whatever was made before it.
 */
#include "tests/support/ThrowAwayCertificate.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace testsupport {

namespace {

// Applied on both sides of the present, so the certificate is valid from a day ago until a day
// ahead and small clock differences do not matter.
constexpr long kValiditySeconds = 24L * 3600L;

// The free function is a template argument, so the deleter holds no state and the pointer types
// need no function pointer at run time.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ContextPointer = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BioPointer = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("ThrowAwayCertificate: ") + what);
    }
}

KeyPointer MakeKey()
{
    KeyPointer key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

std::string AlternativeNames(const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses)
{
    std::string names;
    for (const std::string& name : dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    }
    for (const std::string& address : ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + address;
    }
    return names;
}

CertificatePointer MakeCertificate(EVP_PKEY* key, const std::string& commonName, const std::string& altNames)
{
    CertificatePointer certificate(X509_new());
    Check(certificate != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kValiditySeconds);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(certificate.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject, since it signs itself.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_subject_alt_name, altNames},
    };
    for (const auto& [nid, value] : extensions) {
        if (value.empty()) {
            continue;
        }
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        Check(extension != nullptr, "X509V3_EXT_conf_nid");
        // X509_add_ext stores a copy, so the extension made here must still be freed; -1 appends
        // it at the end.
        X509_add_ext(certificate.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field and extension set above.
    Check(X509_sign(certificate.get(), key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

KeyPointer MakeDHParameters()
{
    ContextPointer context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    Check(context != nullptr && EVP_PKEY_paramgen_init(context.get()) > 0, "DH context");
    Check(EVP_PKEY_CTX_set_group_name(context.get(), "ffdhe2048") > 0, "DH group");
    // Starting from null makes EVP_PKEY_paramgen allocate the object, which the returned
    // KeyPointer then owns.
    EVP_PKEY* parameters = nullptr;
    Check(EVP_PKEY_paramgen(context.get(), &parameters) > 0, "EVP_PKEY_paramgen");
    return KeyPointer(parameters);
}

BioPointer OpenForWriting(const std::string& path)
{
    BioPointer file(BIO_new_file(path.c_str(), "w"));
    Check(file != nullptr, "BIO_new_file");
    return file;
}

}  // namespace

// The file names are appended to folder as it stands, so folder must end in "/", as
// TempDir::Path() does.
ThrowAwayCertificate ThrowAwayCertificate::Make(const std::string& folder, const std::vector<std::string>& dnsNames,
                                                const std::vector<std::string>& ipAddresses,
                                                const std::string& password)
{
    ThrowAwayCertificate made{folder + "certificate.pem", folder + "key.pem", folder + "dh.pem"};
    const KeyPointer key = MakeKey();
    const std::string commonName = dnsNames.empty() ? "throw-away" : dnsNames.front();
    const CertificatePointer certificate = MakeCertificate(key.get(), commonName, AlternativeNames(dnsNames, ipAddresses));

    // The temporary BIO is destroyed at the end of the statement, which flushes and closes the
    // file before the next step.
    Check(PEM_write_bio_X509(OpenForWriting(made.certificateFile).get(), certificate.get()) == 1, "write certificate");
    // With a null cipher OpenSSL writes the key unencrypted and the passphrase goes unused.
    const EVP_CIPHER* cipher = password.empty() ? nullptr : EVP_aes_256_cbc();
    auto* passphrase = reinterpret_cast<const unsigned char*>(password.c_str());
    Check(PEM_write_bio_PrivateKey(OpenForWriting(made.keyFile).get(), key.get(), cipher, passphrase,
                                   static_cast<int>(password.size()), nullptr, nullptr) == 1,
          "write key");
    const KeyPointer parameters = MakeDHParameters();
    Check(PEM_write_bio_Parameters(OpenForWriting(made.dhFile).get(), parameters.get()) == 1, "write DH");
    return made;
}

}  // namespace testsupport
