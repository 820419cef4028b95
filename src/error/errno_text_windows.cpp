/*
 * Words errno values and recognises a full disk.
 */
#include <cerrno>
#include <cstring>

#include "error/error.h"

namespace vantle {

std::string ErrnoText(int errnum) {
  char buffer[256];
  // On failure the buffer goes unused and the number stands in.
  if (strerror_s(buffer, sizeof buffer, errnum) != 0) return "error " + std::to_string(errnum);
  return buffer;
}

bool NoSpaceLeft(int errnum) { return errnum == ENOSPC; }

}  // namespace vantle
