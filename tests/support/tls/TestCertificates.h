#pragma once

#include <string>

// Throw-away certificates for TLS tests, made with the OpenSSL library when the object is built
// (well under a second) and written as PEM files into a fresh directory under /tmp, which goes
// away with the object. Keys are EC P-256.
//
//   TestCertificates pki;
//   pki.TrustOnlyThisCa();   // clients trust the test CA only
//   server uses pki.Good().cert and pki.Good().key
//
// Every server certificate is valid for TLS servers ("serverAuth") and not a CA.
class TestCertificates {
public:
    struct Pair {
        std::string cert; // PEM file
        std::string key;  // PEM file, unencrypted
    };

    TestCertificates(); // throws std::runtime_error
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& Directory() const { return dir_; }
    // The CA that tests trust.
    const std::string& CaFile() const { return caFile_; }
    // For localhost, 127.0.0.1 and ::1, from the trusted CA, valid now.
    const Pair& Good() const { return good_; }
    // The same names, from a CA nobody trusts.
    const Pair& Untrusted() const { return untrusted_; }
    // From the trusted CA, valid now, for other.example and 192.0.2.1 only.
    const Pair& WrongHost() const { return wrongHost_; }
    // From the trusted CA, valid now, named localhost only in its subject's CN: no subjectAltName.
    const Pair& CommonNameOnly() const { return commonNameOnly_; }
    // For localhost and 127.0.0.1 from the trusted CA, valid from 60 to 30 days ago.
    const Pair& Expired() const { return expired_; }

    // Makes every client in this process trust this CA only: OpenSSL's default trust store
    // (SSL_CERT_FILE, SSL_CERT_DIR) points here, so no system certificate counts either.
    void TrustOnlyThisCa() const;

    // SHA-256 of the certificate in the PEM file, as "AB:CD:...".
    static std::string FingerprintOf(const std::string& certFile);

private:
    std::string dir_;
    std::string caFile_;
    Pair good_;
    Pair untrusted_;
    Pair wrongHost_;
    Pair expired_;
    Pair commonNameOnly_;
};
