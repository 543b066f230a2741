#pragma once

// SHA-256 fed piece by piece (a download while it is written, a bundle file while it is read), and
// its digest in the lower-case hex form digests are compared and written in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kestrovane/core/error.hpp"
#include "openssl_owners.hpp"

namespace kestrovane::updater {

class Sha256 {
public:
    // Errors: "SHA-256 nicht verfügbar".
    [[nodiscard]] static core::Result<Sha256> start();
    void update(std::span<const char> bytes);
    // 64 lower-case hex digits; the digest is finished afterwards.
    [[nodiscard]] std::string hex_digest();

private:
    explicit Sha256(MdCtxOwner context) : context_(std::move(context)) {}
    MdCtxOwner context_;
};

}  // namespace kestrovane::updater
