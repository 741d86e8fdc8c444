#pragma once

#include <QByteArray>

namespace brisvel {

// Proof of possession for the authorization-code flow (RFC 7636, method S256) and the request's
// state, both from the system's cryptographic random source. Any thread.

// A fresh code verifier: 64 characters of base64url without padding (48 random bytes), within
// the 43 to 128 the standard allows.
QByteArray NewCodeVerifier();
// The verifier's challenge: base64url of its SHA-256, without padding.
QByteArray CodeChallenge(const QByteArray& verifier);
// A fresh state for one authorization request: 43 characters of base64url (32 random bytes).
QByteArray NewState();

} // namespace brisvel
