#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"
#include "io/writer.h"

namespace vantle::io {

// A file this writer owns, open until the writer goes.
class FileWriter : public Writer {
 public:
  // Creates path, or empties it when it exists, for reading and writing with
  // mode before the file-creation mask. A symbolic link at path is refused,
  // so the writes cannot land anywhere else.
  static Result<std::unique_ptr<FileWriter>> Create(const std::string& path, int mode);

  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

// Writes everything to first, then to second. What first says is the
// outcome: second is a copy for the eyes.
class TeeWriter : public Writer {
 public:
  TeeWriter(Writer& first, Writer& second) : first_(first), second_(second) {}
  Status Write(std::string_view data) override;

 private:
  Writer& first_;
  Writer& second_;
};

}  // namespace vantle::io
