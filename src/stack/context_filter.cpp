#include "stack/context_filter.h"

namespace vantle::stack {
namespace {

bool covers(std::string_view rule, std::string_view rel) {
  if (rule.empty() || rel == rule) return true;
  return rel.size() > rule.size() && rel.substr(0, rule.size()) == rule && rel[rule.size()] == '/';
}

}  // namespace

ContextFilter::ContextFilter(const config::Config& c) : rules_(contextRules(c)) {
  // The recipe is read from the context, and BuildKit applies its filter
  // there too, which costs nothing and guards the guard.
  rules_.push_back({".vantle/app.Dockerfile", true});
  rules_.push_back({".vantle/app.Dockerfile.dockerignore", true});
}

bool ContextFilter::Admits(std::string_view rel) const {
  bool admit = true;
  for (const ContextRule& rule : rules_) {
    if (covers(rule.Path, rel)) admit = rule.Admit;
  }
  return admit;
}

bool ContextFilter::LeadsToAdmitted(std::string_view folder) const {
  for (const ContextRule& rule : rules_) {
    if (rule.Admit && rule.Path.size() > folder.size() && rule.Path.compare(0, folder.size(), folder) == 0 &&
        rule.Path[folder.size()] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace vantle::stack
