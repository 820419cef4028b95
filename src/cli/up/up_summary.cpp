/*
 * Prints the closing summary of a run: the address, a note on how edits reach the app, and a row
 * for each part of the stack that the settings turn on. The note depends on the image choice and
 * the mode, and names the git revision from commit() when there is one. Git trouble only shortens
 * the note and does not fail the run.
 */
#include <string>

#include <fmt/format.h>

#include "cli/up/up_run.h"
#include "text/fields.h"

namespace vantle::cli {

// The short hash of HEAD, with "-modified" added when git status prints anything, which by default
// includes untracked files: "3f2a1bc" becomes "3f2a1bc-modified". Empty when git cannot name a
// revision; if only the status call fails, the hash comes back unmarked.
std::string upRun::commit() const {
  App& a = application();
  engine::Result rev = a.Runner->Output(opened->ctx, a.Dir, "git", {"rev-parse", "--short", "HEAD"});
  if (!rev.OK()) return "";
  std::string revision(text::TrimSpace(rev.Stdout));
  engine::Result status = a.Runner->Output(opened->ctx, a.Dir, "git", {"status", "--porcelain"});
  if (!status.OK()) return revision;
  return text::TrimSpace(status.Stdout).empty() ? revision : revision + "-modified";
}

void upRun::done(const imageChoice& choice) {
  const config::Config& cfg = settings();
  // The labels are padded before they are dimmed, so the columns line up.
  auto label = [&](std::string_view name) { return printer->Dim(fmt::format("{:<7}", name)); };

  printer->Println("");
  printer->Println("  " + printer->Bold(cfg.Name + " is up at ") + printer->Bold(printer->Accent(appURL(cfg))));
  std::string note;
  // Git is asked only in bake mode, where the running code is a copy; in mount mode edits show at
  // once and a commit would say little.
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
  printer->Println("  " + printer->Dim(note));
  printer->Println("");
  if (cfg.Database.MySQL) {
    printer->Println("  " + label("MySQL") + " " +
               fmt::format("127.0.0.1:{}, database {}, user {} (password in {}/app.env)", cfg.Database.Port,
                           cfg.Database.Name, "app", ".vantle"));
  }
  if (cfg.SignIn != "none") printer->Println("  " + label("Sign-in") + " " + cfg.SignInNote());
  // Only the first cron row carries the label; later rows pad an empty one to the same seven
  // columns.
  bool first = true;
  for (const config::CronEntry& entry : cfg.Cron) {
    printer->Println("  " + label(first ? "Cron" : "") + " " +
               fmt::format("{}  {}  {}  (vantle logs {}{})", entry.Name, entry.Schedule, entry.Command, "cron:",
                           entry.Name));
    first = false;
  }
  printer->Println("  " + label("Logs") + " vantle logs -f");
  printer->Println("  " + label("Stop") + " vantle down");
  printer->Println("");
}

}  // namespace vantle::cli
