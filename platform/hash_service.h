// The host's SHA-256 service (OpenSSL libcrypto), used for whole-file fingerprints.
// Every function answers failure with null/false; callers fall back to their own SHA-256.
#pragma once
#include <cstddef>
#include <cstdint>

struct HostSha256;

HostSha256* host_sha256_begin();                                          // null when unavailable
bool        host_sha256_update(HostSha256* h, const void* data, size_t len);
bool        host_sha256_finish(HostSha256* h, uint8_t digest[32]);        // always frees h
void        host_sha256_abort(HostSha256* h);                             // frees h, no digest
