/*
 * Wraps an OpenSSL digest context: start() creates it, update() feeds it in order, and
 * hex_digest() closes it, so no update may follow.
 */
#include "sha256.hpp"

#include <array>

#include "hex.hpp"

namespace kestrovane::updater {

core::Result<Sha256> Sha256::start() {
    MdCtxOwner context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return core::fail("SHA-256 nicht verfügbar");
    }
    return Sha256(std::move(context));
}

void Sha256::update(std::span<const char> bytes) {
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    // Sized for OpenSSL's largest digest; SHA-256 sets length to 32, giving 64 digits.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    return to_hex(digest.data(), length);
}

}  // namespace kestrovane::updater
