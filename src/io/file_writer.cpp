/*
 * Sends file bytes through a short-lived FdWriter, which leaves fd_ open, and tees writes in
 * order.
 */
#include "io/file_writer.h"

namespace vantle::io {

Status FileWriter::Write(std::string_view data) {
  FdWriter writer(fd_);
  return writer.Write(data);
}

Status TeeWriter::Write(std::string_view data) {
  // A failure here does not stop the copy to second_.
  Status written = first_.Write(data);
  (void)second_.Write(data);
  return written;
}

}  // namespace vantle::io
