/*
 * Passes each block on in list order, so writers before a failing one have already taken it.
 */
#include "digest/fan_out.h"

namespace vantle::digest {

Status FanOut::Write(std::string_view data) {
  for (io::Writer* w : writers_) {
    if (auto st = w->Write(data); !st) return st;
  }
  return {};
}

}  // namespace vantle::digest
