/*
 * Fills the buffer through OpenSSL, whose RAND_bytes returns 1 on success.
 */
#include <openssl/rand.h>

#include "digest/random.h"

namespace vantle::digest {

bool RandomBytes(unsigned char* out, std::size_t n) { return RAND_bytes(out, static_cast<int>(n)) == 1; }

}  // namespace vantle::digest
