#pragma once

#include <cstddef>
#include <string>

namespace vantle::digest {

// n bytes from the system's cryptographic random source (OpenSSL's on
// POSIX systems, CNG's on Windows); false when the source fails.
bool RandomBytes(unsigned char* out, std::size_t n);

}  // namespace vantle::digest
