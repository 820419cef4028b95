/*
 * Hands the arguments after the program name to vantle::cli::Main and returns its result as the
 * exit code.
 */
#include <string>
#include <vector>

#include "cli/app.h"

int main(int argc, char** argv) {
  return vantle::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
