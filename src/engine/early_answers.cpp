/*
 * Keeps started queries in a mutex-guarded list, from which a matching call removes one and waits
 * for its future.
 */
#include "engine/early_answers.h"

#include <utility>

namespace vantle::engine {

EarlyAnswers::~EarlyAnswers() {
  std::lock_guard lock(mu_);
  // All are cancelled before the first wait, so that they wind down together.
  for (Query& query : queries_) query.ctx.Cancel();
  // Each future's destructor waits for its query.
  queries_.clear();
}

void EarlyAnswers::Start(const Context& ctx, std::string dir, std::string name, std::vector<std::string> args) {
  auto deadline = ctx.Deadline();
  Context own = deadline ? Context::WithDeadline(*deadline) : Context::WithCancel();
  // The lambda copies the texts, as the originals are moved into the list below while the query
  // may already run.
  auto answer = StartQuery(how_, [this, own, dir, name, args] { return runner_.Output(own, dir, name, args); });
  std::lock_guard lock(mu_);
  queries_.push_back(Query{std::move(dir), std::move(name), std::move(args), std::move(own), std::move(answer)});
}

std::optional<Result> EarlyAnswers::Take(std::string_view dir, std::string_view name,
                                         const std::vector<std::string>& args) {
  // Moved out under the lock but waited for outside it, so a slow query does not block other
  // callers.
  std::future<Result> answer;
  {
    std::lock_guard lock(mu_);
    for (auto it = queries_.begin(); it != queries_.end(); ++it) {
      // Of identical queries the earliest is taken; the others stay for later calls.
      if (it->dir == dir && it->name == name && it->args == args) {
        answer = std::move(it->answer);
        queries_.erase(it);
        break;
      }
    }
  }
  if (!answer.valid()) return std::nullopt;
  return answer.get();
}

}  // namespace vantle::engine
