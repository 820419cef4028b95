#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantle::testing {

// Whether the process is gone: no such process, or a zombie nobody reaps (a
// container's first process may never reap). A process just signalled takes
// a moment to go, so this waits for it, up to 10 seconds.
bool ProcessGone(pid_t pid);

// The numbers that follow word and a blank in text, in order: "started 12"
// gives 12.
std::vector<pid_t> NumbersAfter(std::string_view text, std::string_view word);

}  // namespace vantle::testing
