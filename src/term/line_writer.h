#pragma once

#include <string>
#include <string_view>

#include "io/writer.h"
#include "term/printer.h"

namespace vantle::term {

// A writer that copies what it is given to a console through a printer, one
// whole line at a time, so that a live spinner is erased and redrawn around
// them (the log of `up --verbose` on standard error, say). A partial line
// waits for its end; one longer than 64 KiB goes out with a line end added,
// as does what is left at Flush. Not for two threads at once.
class LineWriter : public io::Writer {
 public:
  // Lines go to to, or to the printer's own writer when to is null.
  explicit LineWriter(Printer& p, io::Writer* to = nullptr) : p_(p), to_(to) {}
  ~LineWriter() override { Flush(); }
  Status Write(std::string_view data) override;
  int Fd() const override { return to_ != nullptr ? to_->Fd() : p_.writer().Fd(); }
  // Writes out a partial line, ended.
  void Flush();

 private:
  Printer& p_;
  io::Writer* to_;
  std::string pending_;
};

// Whether a and b write to one and the same console.
bool SameConsole(const io::Writer& a, const io::Writer& b);

}  // namespace vantle::term
