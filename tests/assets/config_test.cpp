// The proxy configuration and Morvale's php.ini files, read by the real
// haproxy and PHP.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "assets/tool.h"

namespace vantle::assets_test {
namespace {

TEST(HaproxyConfig, HaproxyAcceptsItAndWarnsOnlyThatAppIsNotResolvableHere) {
  VANTLE_REQUIRE_TOOL("haproxy");
  const ToolRun run = RunShell("haproxy -c -f " + ShellQuote(AssetPath("stack/haproxy.cfg").string()));

  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find("Configuration file is valid"), std::string::npos) << run.out << run.err;
  // Outside the stack the name app resolves to nothing; the proxy must start
  // anyway, so that warning is expected and any other is not.
  std::istringstream lines(run.out + run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[WARNING]") == std::string::npos && line.find("[ALERT]") == std::string::npos) continue;
    EXPECT_NE(line.find("could not resolve address 'app', disabling server"), std::string::npos) << line;
  }
}

// PHP reads each file without complaint and gets the values Morvale runs
// with; no date.timezone, so TZ decides.
TEST(MorvalePhpIni, PhpReadsTheProductionValues) {
  VANTLE_REQUIRE_TOOL("php");
  // The command-line PHP forces some settings (max_execution_time 0), so the
  // values are read back from the file PHP loaded rather than from the
  // running configuration.
  const std::string script =
      "$ini = parse_ini_file(php_ini_loaded_file());"
      " foreach (array('memory_limit', 'post_max_size', 'upload_max_filesize', 'max_execution_time',"
      " 'display_errors', 'log_errors', 'error_reporting', 'short_open_tag', 'expose_php') as $k)"
      " echo $k, '=', $ini[$k], \"\\n\";"
      " echo 'date.timezone set: ', var_export(array_key_exists('date.timezone', $ini), true), \"\\n\";";
  const std::string expected =
      "memory_limit=128M\npost_max_size=8M\nupload_max_filesize=2M\nmax_execution_time=30\n"
      "display_errors=\nlog_errors=1\n"
      // E_ALL & ~E_DEPRECATED & ~E_STRICT as PHP 8 evaluates it.
      "error_reporting=22527\nshort_open_tag=\nexpose_php=1\n"
      "date.timezone set: false\n";
  for (const char* name : {"php5.ini", "php7.ini", "php8.ini"}) {
    const std::string ini = AssetPath(std::string("morvale/") + name).string();
    const ToolRun run = RunShell("php -n -c " + ShellQuote(ini) + " -d display_startup_errors=1 -r " + ShellQuote(script));

    EXPECT_EQ(run.exit_code, 0) << name << run.err;
    EXPECT_EQ(run.err, "") << name;
    EXPECT_EQ(run.out, expected) << name;
  }
}

}  // namespace
}  // namespace vantle::assets_test
