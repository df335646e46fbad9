// SHA-256 through OpenSSL's EVP digest interface.
#include "platform/hash_service.h"

#include <openssl/evp.h>

// Owns the OpenSSL context. A handle is only made once ctx is initialised, so the other functions
// check h alone.
struct HostSha256 {
    EVP_MD_CTX* ctx;
};

HostSha256* host_sha256_begin() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return nullptr;
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return new HostSha256{ctx};
}

bool host_sha256_update(HostSha256* h, const void* data, size_t len) {
    if (!h) return false;
    // A failed update leaves h alive; the caller still has to finish or abort it.
    return EVP_DigestUpdate(h->ctx, data, len) == 1;
}

bool host_sha256_finish(HostSha256* h, uint8_t digest[32]) {
    if (!h) return false;
    unsigned int n = 0;
    // n is the digest length OpenSSL reports; anything but 32 bytes is a failure.
    bool ok = EVP_DigestFinal_ex(h->ctx, digest, &n) == 1 && n == 32;
    EVP_MD_CTX_free(h->ctx);
    delete h;
    return ok;
}

void host_sha256_abort(HostSha256* h) {
    if (!h) return;
    EVP_MD_CTX_free(h->ctx);
    delete h;
}
