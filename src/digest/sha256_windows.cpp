#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "digest/sha256.h"

// Windows' own cryptography (CNG), so that the program carries no library
// of its own for it.
namespace vantle::digest {
namespace {

constexpr size_t kDigestBytes = 32;

BCRYPT_ALG_HANDLE algorithm() {
  // One provider for the process: opening it is the costly part.
  static BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return handle;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCRYPT_ALG_HANDLE a = algorithm()) ::BCryptCreateHash(a, &state_->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() = default;

Status Sha256::Write(std::string_view data) {
  if (state_->hash == nullptr) return Fail("sha256: Windows' SHA-256 is not available");
  while (!data.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(data.size(), 1 << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(state_->hash, bytes, chunk, 0))) return Fail("sha256: update failed");
    data.remove_prefix(chunk);
  }
  return {};
}

std::string Sha256::Hex() {
  unsigned char out[kDigestBytes] = {};
  if (state_->hash != nullptr) ::BCryptFinishHash(state_->hash, out, sizeof out, 0);
  return digest::Hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace vantle::digest
