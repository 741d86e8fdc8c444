/*
 * Creates a throw-away set of certificates in a temporary folder: a CA for tests to trust, a
 * second CA whose certificate is never written out, and server certificates that cover a good case
 * and several a client may refuse. The constructor does all of it through Make, which builds and
 * signs, and WritePem, which stores the result; the CA keys stay in memory and are gone when it
 * returns. The destructor deletes the folder, so the paths handed out are valid only while the
 * object lives.
 */
#include "tests/support/tls/TestCertificates.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
    }
}

Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind values such as "hash" (the subject's) and
    // "keyid:always" (the issuer's).
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // The value doubles as the error text, so the message shows which extension was refused.
    Check(ext != nullptr, value);
    // The certificate stores its own copy, so `ext` is still ours to free; -1 appends it at the
    // end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by the issuer (itself when issuer is null), valid
// from `fromDays` to `toDays` days from now. A server's `names` is its subjectAltName value (none
// when empty); a CA has none.
enum class Role { Ca, Server };
Cert Make(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long fromDays, long toDays,
          const std::string& names, long serial, Role role = Role::Server) {
    Cert cert(X509_new());
    Check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 stands for X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Offsets are in seconds from now: -1 day is -86,400, so a fresh certificate has been valid
    // since yesterday and a slightly slow clock does not reject it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toDays * kDay);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1,
                               0);
    // Without an issuer the certificate is its own signer, which makes it a self-signed root.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // This must come after the public key is set, which it hashes, and before the authority
    // identifier: in a self-signed certificate that one is taken from the identifier added here.
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (role == Role::Ca) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (!names.empty()) {
            AddExtension(cert.get(), signer, NID_subject_alt_name, names.c_str());
        }
    }
    // Signed last because the signature covers every field above. X509_sign returns the
    // signature's size, so success is any positive number.
    Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

// Writes the certificate when there is one, otherwise the private key; callers pass null for the
// other.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* out = std::fopen(path.c_str(), "w");
    Check(out != nullptr, "opening a PEM file");
    const bool ok = cert != nullptr
                        ? PEM_write_X509(out, cert) == 1
                        : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Closed before the check so that a throw does not leak the open file.
    std::fclose(out);
    Check(ok, "writing a PEM file");
    ::chmod(path.c_str(), 0644);
}

} // namespace

TestCertificates::TestCertificates() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/brisvel-pki-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = pattern;
    // Servers started by root but running as other users (Dovecot) read these files.
    ::chmod(dir_.c_str(), 0755);
    try {
        const Key caKey = NewKey();
        const Cert ca = Make(caKey.get(), "Brisvel Test CA", nullptr, nullptr, -1, 30, "", 1, Role::Ca);
        // Its certificate is left out of the folder, so a client that trusts only ca.pem finds no
        // path to a known root for what it signs.
        const Key otherKey = NewKey();
        const Cert other = Make(otherKey.get(), "Untrusted Test CA", nullptr, nullptr, -1, 30, "", 2, Role::Ca);
        caFile_ = dir_ + "/ca.pem";
        WritePem(caFile_, ca.get(), nullptr);

        const std::string local = "DNS:localhost,IP:127.0.0.1,IP:::1";
        auto serve = [&](const std::string& label, X509* issuer, EVP_PKEY* issuerKey, long from, long to,
                         const std::string& names, long serial) {
            const Key key = NewKey();
            // The common name is localhost only when `names` is exactly `local` or empty; in the
            // empty case it is the only place where the host name appears.
            const Cert cert = Make(key.get(), names == local || names.empty() ? "localhost" : "other.example", issuer,
                                   issuerKey, from, to, names, serial);
            Pair pair{dir_ + "/" + label + ".pem", dir_ + "/" + label + ".key"};
            WritePem(pair.cert, cert.get(), nullptr);
            WritePem(pair.key, nullptr, key.get());
            return pair;
        };
        good_ = serve("good", ca.get(), caKey.get(), -1, 30, local, 10);
        untrusted_ = serve("untrusted", other.get(), otherKey.get(), -1, 30, local, 11);
        wrongHost_ = serve("wrong-host", ca.get(), caKey.get(), -1, 30, "DNS:other.example,IP:192.0.2.1", 12);
        commonNameOnly_ = serve("cn-only", ca.get(), caKey.get(), -1, 30, "", 14);
        // Valid from 60 to 30 days ago, so it ran out a month before the test.
        expired_ = serve("expired", ca.get(), caKey.get(), -60, -30, "DNS:localhost,IP:127.0.0.1", 13);
    } catch (...) {
        // A throwing constructor gets no destructor call, so the folder is removed here. The
        // error_code form keeps a failed removal from replacing the original exception.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        throw;
    }
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Changes the environment of the whole process and of children started later. OpenSSL consults
// these variables when it loads its default trust locations, so call this before the client does
// that. Directory lookup goes by hashed file names, which none of the files here have, so only
// ca.pem adds trust.
void TestCertificates::TrustOnlyThisCa() const {
    ::setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
    ::setenv("SSL_CERT_DIR", dir_.c_str(), 1);
}

std::string TestCertificates::FingerprintOf(const std::string& certFile) {
    FILE* in = std::fopen(certFile.c_str(), "r");
    Check(in != nullptr, "opening a PEM file");
    Cert cert(PEM_read_X509(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    Check(cert != nullptr, "reading a PEM file");
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    Check(X509_digest(cert.get(), EVP_sha256(), md, &size) == 1, "X509_digest");
    std::string hex;
    char pair[4];
    for (unsigned int i = 0; i < size; ++i) {
        // Gives upper-case pairs such as "AB:01:FF". SHA-256 has 32 bytes, so the result is 64
        // digits and 31 colons, 95 characters. The buffer of four holds a colon, two digits and
        // the terminator.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", md[i]);
        hex += pair;
    }
    return hex;
}
