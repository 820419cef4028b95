#pragma once

#include <string>

#include "error/error.h"

namespace vantle::cli {

// What Main asks of the system it runs on; host_posix.cpp and
// host_windows.cpp.

// Readies the process for running children: on POSIX systems SIGCHLD goes
// back to its default (started with it ignored, as some parent programs do,
// no child's exit status could ever be had).
void prepareProcess();

// The working folder, or the system's reason why it cannot be read.
Result<std::string> workingFolder();

// The user's home folder: HOME, or on Windows USERPROFILE.
std::string homeFolder();

}  // namespace vantle::cli
