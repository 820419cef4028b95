#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace vantle::io {

// Where bytes go: standard streams, files, buffers, line taps, progress bars.
// Write delivers all of data or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
  // The open file descriptor behind this writer, or -1 when there is none.
  // Used to ask whether output goes to a console.
  virtual int Fd() const { return -1; }
};

// Where bytes come from.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to size bytes into buffer; 0 means end of input.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  // The open file descriptor behind this reader, or -1.
  virtual int Fd() const { return -1; }
};

// A writer on a descriptor it does not own (standard output, say).
// On a Windows console the text goes in UTF-16, so that it shows right
// whatever the console's code page.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  Status Write(std::string_view data) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
  std::string partial_;  // Windows console: a character the last write cut
};

// A reader on a descriptor it does not own.
class FdReader : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(char* buffer, size_t size) override;
  int Fd() const override { return fd_; }

 private:
  int fd_;
};

// Collects everything written; safe to write from several threads.
class StringWriter : public Writer {
 public:
  Status Write(std::string_view data) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string buffer_;
};

// Reads from a fixed text.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string text) : text_(std::move(text)) {}
  Result<size_t> Read(char* buffer, size_t size) override;

 private:
  std::string text_;
  size_t offset_ = 0;
};

// Passes every write on to another writer and remembers the first failure,
// so that output a command did not check can still decide its exit code.
// Safe to write from several threads.
class FailureWatch : public Writer {
 public:
  explicit FailureWatch(Writer& inner) : inner_(inner) {}
  Status Write(std::string_view data) override;
  int Fd() const override { return inner_.Fd(); }
  // The first write error, or nullopt when every write went through.
  std::optional<Error> failure() const;

 private:
  Writer& inner_;
  mutable std::mutex mu_;
  std::optional<Error> failure_;
};

// Discards everything.
class DiscardWriter : public Writer {
 public:
  Status Write(std::string_view) override { return {}; }
};

}  // namespace vantle::io
