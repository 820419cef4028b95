/*
 * Settles the settings for an app's folder and writes them as vantle.json, or prints them. cmdInit
 * passes one config::Config through layers: a guess from the folder, the Drovik kit when asked
 * for, the command line's options, and last the defaults. Each layer works on what the earlier
 * ones left, so their order decides which value wins. Settings that fail validation are neither
 * written nor printed, and printInit reports only after a successful write.
 */
#include <system_error>

#include "cli/init/handlers.h"
#include "config/config.h"
#include "config/guess.h"
#include "drovik/kit.h"
#include "stack/files.h"
#include "text/quote.h"

namespace vantle::cli {
namespace {

constexpr std::string_view kSettingsFile = "vantle.json";

// Options of init, in the order they are declared.
struct initOptions {
  // The fields are references to the values the FlagSet hands out, so they show what parse stored
  // without being copied again, and the FlagSet must outlive this struct.
  bool& fromDrovik;
  std::string& name;
  std::string& image;
  std::string& publicDir;
  std::string& mode;
  bool& mysql;
  bool& noMySQL;
  std::string& signIn;
  bool& noCron;
  int64_t& port;
  bool& force;
  bool& print;

  // Members are initialized in the order of the fields above, whatever the order of this list, so
  // moving a field also moves its option's declaration.
  explicit initOptions(FlagSet& f)
      : fromDrovik(f.Bool("from-drovik", false,
                          "read the app's Drovik vantle kit (settings by name; never passwords)")),
        name(f.String("name", "", "app name (names the containers; default: the folder's name)")),
        image(f.String("image", "", "Morvale base image (default: morvale/php-apache:8.5r3)")),
        publicDir(f.String("public-dir", "",
                           "public folder, relative to the app (Morvale's \"public directory\")")),
        mode(f.String("mode", "",
                      "mount (your folder is mounted, for developers) or bake (code copied in, for "
                      "testers)")),
        mysql(f.Bool("mysql", false, "add MySQL 5.6 (Morvale's \"MySQL: yes\")")),
        noMySQL(f.Bool("no-mysql", false, "no MySQL")),
        signIn(f.String("sign-in", "", "none, fake (KIVRAN's fake driver) or cas")),
        noCron(f.Bool("no-cron", false,
                      "leave out the Laravel scheduler's cron entry even when the app schedules "
                      "something")),
        port(f.Int("port", 0, "local HTTP port for the proxy (default 8080)")),
        force(f.Bool("force", false, "overwrite an existing vantle.json")),
        print(f.Bool("print", false, "print the vantle.json instead of writing it")) {}

  // Each option overrides one guessed setting; empty texts and port 0 mean
  // "not given".
  void applyTo(config::Config& c) const {
    // The server name is emptied along with a rename, so that one belonging to the old name does
    // not stay; ApplyDefaults runs later and sees it empty.
    if (!name.empty()) {
      c.Name = name;
      c.ServerName.clear();
    }
    if (!image.empty()) c.Image = image;
    if (!publicDir.empty()) c.PublicDir = config::Clean(publicDir);
    if (!mode.empty()) c.Mode = mode;
    if (mysql) c.Database.MySQL = true;
    // Tested after --mysql, so --no-mysql wins when both are given. The name and port go too,
    // leaving no details of a database that is not there.
    if (noMySQL) {
      c.Database.MySQL = false;
      c.Database.Name.clear();
      c.Database.Port = 0;
    }
    if (!signIn.empty()) c.SignIn = signIn;
    if (noCron) c.Cron.clear();
    if (port != 0) c.HTTPPort = port;
  }
};

// All three fields must match; an entry named "schedule" with another timing or command is listed
// without the scheduler's note.
bool isLaravelScheduler(const config::CronEntry& e) {
  return e.Name == "schedule" && e.Schedule == "* * * * *" && e.Command == "php artisan schedule:run";
}

// The plural is just the noun with an "s": 0 and 2 give "0 settings" and "2 settings", so it suits
// only nouns that form it that way.
std::string countText(size_t n, std::string_view noun) {
  if (n == 1) return fmt::format("1 {}", noun);
  return fmt::format("{} {}s", n, noun);
}

// The separator goes in only once there is text before it: "a" and "b" with ", " give "a, b", and
// empty parts at the front leave no stray separator. No parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// Explains what init wrote, row by row, so the user knows what to correct.
void printInit(App& a, const config::Config& c, const drovik::Kit* kit) {
  auto p = a.printer();
  p->Title("init", a.Dir);
  p->Line(term::KindOK, "Wrote " + p->Bold(kSettingsFile) + ", your app's Morvale settings.");
  p->Println("");

  auto row = [&](std::string_view label, std::string_view value) {
    // The label is padded before it is dimmed, so styling cannot upset the column: "image" gets
    // seven blanks to fill twelve characters.
    p->Println(fmt::format("      {} {}", p->Dim(fmt::format("{:<12}", label)), value));
  };
  row("image", c.Image);
  row("public dir", c.PublicDir);
  // Anything other than "bake" is described as mount, which relies on the mode having passed
  // Validate in cmdInit.
  row("mode", c.Mode == "bake" ? "bake (your code is copied in, so a tester tests one commit)"
                               : "mount (your folder is mounted, as Morvale mounts it: edit, reload)");
  // Optional settings get a row only when set, while the database row always appears and says
  // "none" without MySQL.
  if (!c.BuildScript.empty()) row("build", c.BuildScript + " (run the way Morvale runs it)");
  if (!c.Deployments.empty()) row("deployments", c.Deployments + " (each runs once, as on Morvale)");
  if (!c.HealthCheck.empty()) row("health", c.HealthCheck);
  row("database", c.Database.MySQL ? fmt::format("MySQL 5.6, database {} on 127.0.0.1:{}",
                                                 text::Quote(c.Database.Name), c.Database.Port)
                                   : "none");
  row("sign-in", c.SignIn);
  for (const config::CronEntry& e : c.Cron) {
    std::string value = fmt::format("{}  {}  {}", e.Name, e.Schedule, e.Command);
    if (isLaravelScheduler(e)) {
      value += " (Laravel's scheduler, every minute, as on Morvale; --no-cron leaves it out)";
    }
    row("cron", value);
  }
  row("address", fmt::format("http://127.0.0.1:{}", c.HTTPPort));

  // The pointer is null unless init ran with --from-drovik, and then this whole part is left out.
  if (kit != nullptr) {
    p->Println("");
    p->Line(term::KindOK, fmt::format("Carried {} over from Drovik's kit.",
                                      countText(kit->Settings.size(), "setting")));
    if (!kit->NotCarried.empty()) {
      p->Line(term::KindInfo, "Left behind on purpose: " + joined(kit->NotCarried, ", ") +
                                  ". Vantle makes its own local passwords.");
    }
    p->Line(term::KindInfo,
            "Vantle runs Morvale's own php.ini, not the kit's hardened one, because that is what "
            "Morvale runs.");
    if (!kit->Files.empty()) {
      p->Line(term::KindInfo,
              "Drovik's vantle files stay where they are until you remove them (Vantle never "
              "deletes them):");
      p->Fix(kit->Files);
    }
  }

  p->Println("");
  p->Println("  Next: " + p->Accent("vantle check") + ", then " + p->Accent("vantle up") + ". Edit " +
             std::string(kSettingsFile) + " to change anything above.");
  p->Println("");
}

}  // namespace

int cmdInit(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("init", "init [options]");
  // Must come before parse: building the struct is what declares the options that parse has to
  // know.
  initOptions options(*flags);
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  const std::filesystem::path dir = a.Dir;
  if (!config::isDir(dir)) return a.usageError("{} is not a folder", a.Dir);
  // With ec, a failed lookup does not throw but counts as "does not exist".
  std::error_code ec;
  const bool exists = std::filesystem::exists(dir / kSettingsFile, ec);
  // --print gets past an existing file without --force because it never touches that file.
  if (exists && !options.force && !options.print) {
    a.errorf("{} already exists; edit it, or run vantle init --force to start over", kSettingsFile);
    return kExitCannotRun;
  }

  config::Config c = config::Guess(dir);
  std::optional<drovik::Kit> kit;
  if (options.fromDrovik) {
    auto read = drovik::Read(dir);
    if (!read) {
      // The error's detail tells a missing kit from one that could not be read. With Elsewhere set
      // to "web", the user is given the command to run: vantle -C web init --from-drovik.
      if (const auto* missing = read.error().As<drovik::ErrNoKit>()) {
        if (!missing->Elsewhere.empty()) {
          a.errorf("Drovik's kit is in {0}/; run: vantle -C {0} init --from-drovik", missing->Elsewhere);
        } else {
          a.errorf("{}", read.error().message());
        }
      } else {
        a.errorf("cannot read the Drovik kit: {}", read.error().message());
      }
      return kExitCannotRun;
    }
    // Kept outside this block because printInit needs the kit again after the file is written.
    kit = std::move(*read);
    kit->Apply(c);
  }
  // Applied after the guess and the kit, so that what the user typed beats both. ApplyDefaults has
  // to follow, since the options can empty fields that the guess had filled.
  options.applyTo(c);
  c.ApplyDefaults();

  // Reports every problem rather than just the first, so that they can be corrected in one go.
  // This holds for --print as well.
  if (auto problems = c.Validate(); !problems.empty()) {
    for (const std::string& problem : problems) a.errorf("{}", problem);
    return kExitCannotRun;
  }

  const std::string settings = c.Marshal();
  // Returns without calling printInit, so standard output gets the settings alone from here and
  // can be redirected to a file.
  if (options.print) {
    if (auto written = a.Stdout->Write(settings); !written) {
      a.errorf("cannot write to standard output: {}", written.error().message());
      return kExitCannotRun;
    }
    return kExitPass;
  }
  // Written beside the old file and renamed over it, so that --force never
  // leaves a half-written vantle.json behind; the new file gets 0644 (less
  // the umask) whatever the old one had, so it is readable again.
  if (auto written = stack::WriteFile(dir / kSettingsFile, settings, std::filesystem::perms(0644)); !written) {
    a.errorf("cannot write {}: {}", kSettingsFile, written.error().message());
    return kExitCannotRun;
  }
  // Runs only once the write has succeeded, because its first line says the file was written.
  printInit(a, c, kit ? &*kit : nullptr);
  return kExitPass;
}

}  // namespace vantle::cli
