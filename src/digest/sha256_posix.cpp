/*
 * Computes SHA-256 in an OpenSSL context that the constructor starts, Write feeds and Hex
 * finishes.
 */
#include <openssl/evp.h>

#include "digest/sha256.h"

// OpenSSL's libcrypto, linked statically; sha256_windows.cpp uses the
// system's CNG instead.
namespace vantle::digest {

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

// Defined where State is complete, which unique_ptr needs to delete it.
Sha256::~Sha256() = default;

Status Sha256::Write(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) return Fail("sha256: update failed");
  return {};
}

std::string Sha256::Hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Sets size to the digest's length, 32 bytes here, so the unused rest of out is not spelled.
  EVP_DigestFinal_ex(state_->ctx, out, &size);
  return digest::Hex(std::string_view(reinterpret_cast<const char*>(out), size));
}

}  // namespace vantle::digest
