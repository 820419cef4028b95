#include <string>

#include <fmt/format.h>

#include "cli/up/up_run.h"
#include "text/fields.h"

namespace vantle::cli {

std::string upRun::commit() const {
  engine::Result rev = a().Runner->Output(s->ctx, a().Dir, "git", {"rev-parse", "--short", "HEAD"});
  if (!rev.OK()) return "";
  std::string revision(text::TrimSpace(rev.Stdout));
  engine::Result status = a().Runner->Output(s->ctx, a().Dir, "git", {"status", "--porcelain"});
  if (!status.OK()) return revision;
  return text::TrimSpace(status.Stdout).empty() ? revision : revision + "-modified";
}

void upRun::done(const imageChoice& choice) {
  const config::Config& cfg = c();
  // The labels are padded before they are dimmed, so the columns line up.
  auto label = [&](std::string_view name) { return p->Dim(fmt::format("{:<7}", name)); };

  p->Println("");
  p->Println("  " + p->Bold(cfg.Name + " is up at ") + p->Bold(p->Accent(appURL(cfg))));
  std::string note;
  const std::string revision = cfg.Mode == "bake" ? commit() : "";
  if (!choice.FallbackLabel.empty()) {
    note = "Running on the stand-in image. Before a release, try Morvale's own: vantle image get, then vantle up.";
  } else if (cfg.Mode == "bake" && !revision.empty()) {
    note = "Morvale's twin is awake, baked from commit " + revision + ". Run vantle up again after a change.";
  } else if (cfg.Mode == "bake") {
    note = "Morvale's twin is awake. The code is baked in: run vantle up again after a change.";
  } else {
    note = "Morvale's twin is awake. Edits in this folder show on the next request.";
  }
  p->Println("  " + p->Dim(note));
  p->Println("");
  if (cfg.Database.MySQL) {
    p->Println("  " + label("MySQL") + " " +
               fmt::format("127.0.0.1:{}, database {}, user {} (password in {}/app.env)", cfg.Database.Port,
                           cfg.Database.Name, "app", ".vantle"));
  }
  if (cfg.SignIn != "none") p->Println("  " + label("Sign-in") + " " + cfg.SignInNote());
  bool first = true;
  for (const config::CronEntry& entry : cfg.Cron) {
    p->Println("  " + label(first ? "Cron" : "") + " " +
               fmt::format("{}  {}  {}  (vantle logs {}{})", entry.Name, entry.Schedule, entry.Command, "cron:",
                           entry.Name));
    first = false;
  }
  p->Println("  " + label("Logs") + " vantle logs -f");
  p->Println("  " + label("Stop") + " vantle down");
  p->Println("");
}

}  // namespace vantle::cli
