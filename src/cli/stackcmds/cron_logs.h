#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/stack/stack_run.h"
#include "config/config.h"

namespace vantle::cli {

// The files the cron runner writes for an entry: standard output first,
// then standard error.
std::array<std::string, 2> cronLogFiles(std::string_view name);

// What the words after `logs` say about cron.
struct CronMatch {
  config::CronEntry entry;  // the entry, when found
  bool found = false;
  bool isCron = false;  // exactly one word, starting with "cron:"
};

// Finds the entry a lone "cron:<name>" word names, by exact name, first in
// settings order.
CronMatch findCron(const config::Config& c, const std::vector<std::string>& words);

// logs' exit code for tail run in the app container, which compose ended
// with code: 0 for 0, and also when the tail it followed was ended by the app
// stopping (as compose's own logs --follow ends when the stack goes down);
// 2 otherwise.
int tailEnded(const stackRun& s, int code, bool follow);

// Shows (or with follow, follows) the last tail lines of the files of the
// cron entry the argument names; 0 when compose ended with 0, else 2. An
// unknown entry is reported with the entries there are.
int cmdCronLogs(const stackRun& s, const std::string& argument, int64_t tail, bool follow);

}  // namespace vantle::cli
