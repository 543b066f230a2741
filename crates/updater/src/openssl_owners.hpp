#pragma once

// Owners for the OpenSSL objects the release signature uses, so no error path leaks one.

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <memory>

namespace kestrovane::updater {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyOwner = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxOwner = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioOwner = std::unique_ptr<BIO, BioFree>;

}  // namespace kestrovane::updater
