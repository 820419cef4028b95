#include <filesystem>
#include <string>

#include "cli/output_lines.h"
#include "cli/up/up_run.h"
#include "stack/env_files.h"
#include "stack/names.h"
#include "text/escapes.h"

namespace vantle::cli {

// A database volume outlives .vantle: when mysql.env is lost or replaced,
// the render makes passwords the kept database never saw, and MySQL turns
// healthy all the same (its health check only pings). So the app's own
// account is tried before up may say MySQL is ready.
int upRun::appLogin(term::Spinner& spinner) {
  const std::string label = stepLabel(*printer, "MySQL");
  spinner.Update(label + "checking that the app's user gets in");
  auto env = stack::readEnv(std::filesystem::path(application().Dir) / ".vantle" / "app.env");
  const std::string user = env["DB_USERNAME"];
  // The password goes in compose's environment, which compose exec hands on
  // by name: a command line would show it to every user of the computer.
  io::StringWriter said;
  Result<int> ran = opened->composeTo(
      said, {"MYSQL_PWD=" + env["DB_PASSWORD"]},
      {"exec", "-T", "-e", "MYSQL_PWD", "mysql", "mysql", "--host=127.0.0.1", "--user=" + user, "--execute=SELECT 1"});
  if (ran && *ran == 0) return kExitPass;

  const std::string answer = text::StripEscapes(ran ? said.str() : ran.error().message());
  std::vector<std::string> fix;
  for (const std::string& line : lastLines(answer, 4)) fix.push_back("MySQL said: " + line);
  if (answer.find("Access denied") == std::string::npos) {
    spinner.End(term::KindFail, label + "is ready, but the app's user " + user + " could not log in.");
    printer->Fix(fix);
    return kExitFindings;
  }
  spinner.End(term::KindFail, label + "refuses the app's password: the database in " +
                                  stack::DatabaseVolume(settings()) + " was made with other passwords than " +
                                  std::string(kSecretsFile) + " holds now.");
  fix.insert(fix.end(),
             {"Fix: put the password the database was made with back into " + std::string(kSecretsFile) +
                  " as MYSQL_PASSWORD",
              "     (from a backup of that file, or from wherever the app's configuration keeps it), then vantle up.",
              "     Vantle cannot reset it inside the database: that needs the root password it was made with.",
              "     Last resort: vantle down --volumes, then vantle up. That empties the database: its data is gone."});
  printer->Fix(fix);
  return kExitFindings;
}

}  // namespace vantle::cli
