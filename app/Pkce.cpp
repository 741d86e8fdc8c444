/*
 * Both random texts are whole 32-bit words from the system generator in unpadded base64url; the
 * challenge hashes the verifier's text, not the bytes it encodes.
 */
#include "app/Pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <array>

namespace brisvel {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Three bytes become four characters: 12 words are 48 bytes and 64 characters, 8 words 32 bytes
// and 43.
template <std::size_t Words> QByteArray RandomText() {
    std::array<quint32, Words> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()),
                           static_cast<qsizetype>(words.size() * sizeof(quint32)));
    return bytes.toBase64(kBase64Url);
}

} // namespace

QByteArray NewCodeVerifier() {
    return RandomText<12>();
}

QByteArray CodeChallenge(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

QByteArray NewState() {
    return RandomText<8>();
}

} // namespace brisvel
