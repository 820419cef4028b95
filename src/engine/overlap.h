#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vantle::engine {

// How a caller waits for engine queries that need none of each other's
// answers.
enum class Queries {
  Overlapped,       // all at once, each on a thread of its own
  OneAfterAnother,  // each on the caller's thread when its answer is first wanted
};

// Starts query as how says and returns its future. Overlapped, the query
// starts at once on a new thread; get() waits for it and passes on what it
// threw, and the future's destructor waits for it as well, so no query
// outlives the scope that started it, however that scope is left.
// OneAfterAnother, the query runs inside the first get(), and not at all
// when nobody asks. When no thread can be started, the query runs that
// second way.
template <typename Query>
std::future<std::invoke_result_t<Query>> StartQuery(Queries how, Query query) {
  if (how == Queries::Overlapped) {
    try {
      return std::async(std::launch::async, query);
    } catch (const std::system_error&) {
      // Out of threads: slower, but the same answers.
    }
  }
  return std::async(std::launch::deferred, std::move(query));
}

}  // namespace vantle::engine
