/*
 * Fills the buffer from the system's preferred generator, a choice that requires the null
 * algorithm handle.
 */
#include <windows.h>

#include <bcrypt.h>

#include "digest/random.h"

namespace vantle::digest {

bool RandomBytes(unsigned char* out, std::size_t n) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace vantle::digest
