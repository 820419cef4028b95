#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "error/error.h"

namespace vantle::config {

// The problems of the cron entries, entry by entry in order: name, schedule,
// command; each labelled with the entry's name, or its number from 1.
std::vector<std::string> validateCron(const std::vector<CronEntry>& entries);

// Whether a five-field schedule is one the platform takes; the error
// describes the first problem.
Status CheckSchedule(std::string_view schedule);

// The problem of a cron command line, or "" when it has none.
std::string commandProblem(std::string_view command);

// Whether the folder holds a Laravel app (an artisan file) whose code uses
// the scheduler.
bool schedulesSomething(const std::filesystem::path& dir);

}  // namespace vantle::config
