#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "engine/overlap.h"
#include "engine/runner.h"

namespace vantle::engine {

// Read-only queries started before it is sure they will be wanted: while the
// engine is being detected, say, on the engine it will most likely find.
// A later call with the same folder, program and arguments takes the answer
// instead of running again; nobody else sees it. What nobody took is
// cancelled and waited for when the object goes, so no query outlives it.
class EarlyAnswers {
 public:
  EarlyAnswers(Runner& runner, Queries how) : runner_(runner), how_(how) {}
  ~EarlyAnswers();
  EarlyAnswers(const EarlyAnswers&) = delete;
  EarlyAnswers& operator=(const EarlyAnswers&) = delete;

  // Starts the query as how says (OneAfterAnother: it runs only when taken),
  // under ctx's deadline but with a cancel of its own.
  void Start(const Context& ctx, std::string dir, std::string name, std::vector<std::string> args);

  // The answer of a started query with exactly these folder, program and
  // arguments, waited for; each answer is taken once.
  std::optional<Result> Take(std::string_view dir, std::string_view name, const std::vector<std::string>& args);

 private:
  struct Query {
    std::string dir;
    std::string name;
    std::vector<std::string> args;
    Context ctx;
    std::future<Result> answer;
  };

  Runner& runner_;
  Queries how_;
  std::mutex mu_;
  std::vector<Query> queries_;
};

}  // namespace vantle::engine
