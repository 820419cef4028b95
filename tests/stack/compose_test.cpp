/*
 * Renders compose.yaml for three configurations and checks the result in two ways: parsed with
 * yaml-cpp, value by value, and read back through Docker Compose itself. Variants builds the
 * configurations with their render choices, and the helper Render writes one into a temporary app
 * and loads the file from disk. The first three tests take one variant each, while the last runs
 * them all. Lists are mostly compared whole, so the order of their entries is pinned too.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "stack/names.h"
#include "stack/render.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace vantle::stack {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kDocker = "/usr/bin/docker";

struct Variant {
  std::string name;
  config::Config c;
  RenderChoices choices;
};

// The tests take these by position, 0 for MinimalMount, 1 for EverythingOn and 2 for
// DollarsDoubledAmpersandEscaped, so a new variant belongs at the end. Each config is finished
// before SampleChoices reads it, and the choices are adjusted after that.
std::vector<Variant> Variants() {
  std::vector<Variant> out;

  config::Config minimal = SampleConfig();
  out.push_back({"MinimalMount", minimal, SampleChoices(minimal)});

  config::Config full = SampleConfig();
  full.Mode = "bake";
  full.Database.MySQL = true;
  full.SignIn = "cas";
  full.ServerName = "shop.example.edu";
  full.Cron = {{"report", "0 9 * * 1", "php artisan report"}};
  full.ConfigFiles = {{"config/app.ini", {"db.host"}}, {"config/extra.json", {}}};
  full.Writable = {"storage"};
  full.HTTPPort = 18080;
  full.ApplyDefaults();
  RenderChoices emulated = SampleChoices(full);
  emulated.Platform = "linux/amd64";
  emulated.UsernsMode = "keep-id:uid=1000,gid=1000";
  emulated.StartInterval = false;
  out.push_back({"BakeEverything", full, emulated});

  config::Config odd = SampleConfig();
  odd.Database.MySQL = true;
  odd.SignIn = "fake";
  odd.Writable = {"storage", "bootstrap/cache"};
  // The dollar must reach compose.yaml doubled, as $$HOME, or Compose would fill in a variable of
  // the host; the quotes must survive the YAML string.
  odd.HealthCheck = "test -n \"$HOME\" && php health.php";
  odd.Image = "morvale/php-apache:8.5r3&more";
  odd.ApplyDefaults();
  RenderChoices fallback = SampleChoices(odd);
  fallback.BaseImage = "vantle-local/php-fallback:8.5";
  fallback.FallbackLabel = "8.5";
  out.push_back({"FallbackWithOddText", odd, fallback});
  return out;
}

// Returns what a reader of the file would see. A failed render is reported with EXPECT because
// ASSERT needs a void function, so the code goes on to LoadFile, which throws if there is no file
// to open.
YAML::Node Render(const TempDir& app, const Variant& v) {
  auto rendered = stack::Render(app.path(), v.c, v.choices);
  EXPECT_TRUE(rendered) << (rendered ? "" : rendered.error().message());
  return YAML::LoadFile((app.path() / ".vantle/compose.yaml").string());
}

// A missing key gives an empty vector, since yaml-cpp iterates over nothing there; the expected
// lists all have entries, so the comparison then fails.
std::vector<std::string> Strings(const YAML::Node& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.as<std::string>());
  return out;
}

TEST(Compose, MinimalMount) {
  TempDir app;
  YAML::Node doc = Render(app, Variants()[0]);
  EXPECT_EQ(doc["name"].as<std::string>(), "vantle-shop");
  YAML::Node svc = doc["services"];
  ASSERT_EQ(svc.size(), 2u);
  YAML::Node a = svc["app"];
  for (const char* absent : {"depends_on", "env_file", "command", "platform", "userns_mode", "user"}) {
    // A missing key gives an undefined node, which converts to false; a key written with a null
    // value would count as true and fail here.
    EXPECT_FALSE(a[absent]) << absent;
  }
  // The context is relative to .vantle, where compose.yaml lies, and the Dockerfile is relative to
  // the context, so Docker reads .vantle/context/.vantle/app.Dockerfile.
  EXPECT_EQ(a["build"]["context"].as<std::string>(), "context");
  EXPECT_EQ(a["build"]["dockerfile"].as<std::string>(), ".vantle/app.Dockerfile");
  YAML::Node args = a["build"]["args"];
  std::vector<std::string> keys;
  for (const auto& kv : args) keys.push_back(kv.first.as<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"BASE_IMAGE", "MORVALE_PUBLIC_DIR", "MORVALE_TIME_ZONE",
                                            "MORVALE_SERVER_NAME", "MORVALE_ENVIRONMENT", "MORVALE_DEPLOYMENTS"}));
  EXPECT_EQ(args["MORVALE_PUBLIC_DIR"].as<std::string>(), "src");
  EXPECT_EQ(args["MORVALE_SERVER_NAME"].as<std::string>(), "shop.vantle.test");
  EXPECT_EQ(args["MORVALE_DEPLOYMENTS"].as<std::string>(), "");
  EXPECT_EQ(a["image"].as<std::string>(), "vantle-local/shop:app");
  EXPECT_EQ(a["hostname"].as<std::string>(), "app");
  ASSERT_EQ(a["volumes"].size(), 2u);
  EXPECT_EQ(a["volumes"][0]["type"].as<std::string>(), "bind");
  EXPECT_EQ(a["volumes"][0]["source"].as<std::string>(), "..");
  EXPECT_EQ(a["volumes"][0]["target"].as<std::string>(), "/morvale/src");
  EXPECT_EQ(a["volumes"][1].as<std::string>(), "logs:/morvale/logs");
  YAML::Node hc = a["healthcheck"];
  // The strict === matters: file_get_contents gives false when the request fails, but an empty
  // page is an empty string, which still exits with 0.
  EXPECT_EQ(Strings(hc["test"]),
            (std::vector<std::string>{"CMD-SHELL",
                                      "php -r \"exit(@file_get_contents('http://127.0.0.1/') === false ? 1 : 0);\""}));
  // While the container starts, for up to 3 minutes, Docker checks every start_interval, 3
  // seconds; after that it falls back to every 5 minutes.
  EXPECT_EQ(hc["interval"].as<std::string>(), "5m");
  EXPECT_EQ(hc["timeout"].as<std::string>(), "15s");
  EXPECT_EQ(hc["start_period"].as<std::string>(), "3m");
  EXPECT_EQ(hc["start_interval"].as<std::string>(), "3s");
  EXPECT_EQ(Strings(a["cap_drop"]), (std::vector<std::string>{"ALL"}));
  EXPECT_EQ(Strings(a["cap_add"]), (std::vector<std::string>{"CHOWN", "DAC_OVERRIDE", "FOWNER", "SETUID", "SETGID",
                                                              "NET_BIND_SERVICE", "KILL"}));
  EXPECT_EQ(Strings(a["security_opt"]), (std::vector<std::string>{"no-new-privileges:true"}));
  EXPECT_EQ(a["labels"]["lumeth.vantle.image"].as<std::string>(), "morvale/php-apache:8.5r3");
  // Stops the test if the label is absent, because as() on the next line would throw on an
  // undefined node.
  ASSERT_TRUE(a["labels"]["lumeth.vantle.fallback"]);
  EXPECT_EQ(a["labels"]["lumeth.vantle.fallback"].as<std::string>(), "");
  EXPECT_FALSE(a["labels"]["lumeth.vantle.cron"]);
  EXPECT_EQ(a["logging"]["driver"].as<std::string>(), "json-file");
  EXPECT_EQ(a["logging"]["options"]["max-size"].as<std::string>(), "10m");
  EXPECT_EQ(a["logging"]["options"]["max-file"].as<std::string>(), "2");

  YAML::Node p = svc["proxy"];
  EXPECT_EQ(Strings(p["depends_on"]), (std::vector<std::string>{"app"}));
  EXPECT_EQ(Strings(p["ports"]), (std::vector<std::string>{"127.0.0.1:8080:8080"}));
  EXPECT_EQ(Strings(p["volumes"]), (std::vector<std::string>{"./haproxy.cfg:/usr/local/etc/haproxy/haproxy.cfg:ro"}));
  EXPECT_TRUE(p["read_only"].as<bool>());
  EXPECT_EQ(Strings(p["tmpfs"]), (std::vector<std::string>{"/tmp"}));
  EXPECT_EQ(p["logging"]["driver"].as<std::string>(), "json-file");  // the shared block

  std::vector<std::string> volumes;
  for (const auto& kv : doc["volumes"]) volumes.push_back(kv.first.as<std::string>());
  EXPECT_EQ(volumes, (std::vector<std::string>{"logs"}));
}

TEST(Compose, EverythingOn) {
  TempDir app;
  YAML::Node doc = Render(app, Variants()[1]);
  YAML::Node a = doc["services"]["app"];
  EXPECT_EQ(a["platform"].as<std::string>(), "linux/amd64");
  EXPECT_EQ(a["userns_mode"].as<std::string>(), "keep-id:uid=1000,gid=1000");
  EXPECT_EQ(a["user"].as<std::string>(), "0:0");
  // Podman's compose refuses start_interval; the rest of the check stays.
  EXPECT_FALSE(a["healthcheck"]["start_interval"]);
  EXPECT_EQ(a["healthcheck"]["start_period"].as<std::string>(), "3m");
  EXPECT_EQ(a["healthcheck"]["interval"].as<std::string>(), "5m");
  // The long form of depends_on makes app wait until mysql's health check passes; the proxy's
  // plain list waits only for app to start.
  EXPECT_EQ(a["depends_on"]["mysql"]["condition"].as<std::string>(), "service_healthy");
  EXPECT_EQ(Strings(a["env_file"]), (std::vector<std::string>{"app.env"}));
  EXPECT_EQ(Strings(a["command"]),
            (std::vector<std::string>{"sh", "/usr/local/lib/vantle-cron/start.sh", "apache2-foreground"}));
  // Bake mode: no bind mount of the app, but the configuration files still.
  ASSERT_EQ(a["volumes"].size(), 4u);
  // The configuration files come first, in the order of ConfigFiles. Each is mounted from ../ plus
  // its path, as compose.yaml lies one folder down, onto the same path under /morvale/src.
  EXPECT_EQ(a["volumes"][0]["source"].as<std::string>(), "../config/app.ini");
  EXPECT_EQ(a["volumes"][0]["target"].as<std::string>(), "/morvale/src/config/app.ini");
  EXPECT_TRUE(a["volumes"][0]["read_only"].as<bool>());
  EXPECT_EQ(a["volumes"][1]["source"].as<std::string>(), "../config/extra.json");
  EXPECT_EQ(a["volumes"][2].as<std::string>(), "logs:/morvale/logs");
  EXPECT_EQ(a["volumes"][3].as<std::string>(), "./cron:/usr/local/lib/vantle-cron:ro");
  EXPECT_EQ(a["labels"]["lumeth.vantle.cron"].as<std::string>().size(), 12u);
  EXPECT_EQ(Strings(doc["services"]["proxy"]["ports"]), (std::vector<std::string>{"127.0.0.1:18080:8080"}));

  YAML::Node m = doc["services"]["mysql"];
  EXPECT_EQ(m["image"].as<std::string>(),
            "docker.io/library/mysql:5.6.51@sha256:20575ecebe6216036d25dab5903808211f1e9ba63dc7825ac20cb975e34cfcae");
  EXPECT_EQ(m["platform"].as<std::string>(), "linux/amd64");
  EXPECT_EQ(Strings(m["command"]), (std::vector<std::string>{"--skip-host-cache", "--skip-name-resolve"}));
  EXPECT_EQ(Strings(m["env_file"]), (std::vector<std::string>{"mysql.env"}));
  EXPECT_EQ(Strings(m["ports"]), (std::vector<std::string>{"127.0.0.1:3307:3306"}));
  EXPECT_EQ(Strings(m["volumes"]), (std::vector<std::string>{"mysql-data:/var/lib/mysql"}));
  // Compose turns $$ into a single $, so the variable is expanded by the shell inside the mysql
  // container, from its own environment, and not by Compose on the host.
  EXPECT_EQ(Strings(m["healthcheck"]["test"]),
            (std::vector<std::string>{"CMD-SHELL",
                                      "mysqladmin ping -h 127.0.0.1 -u root -p\"$$MYSQL_ROOT_PASSWORD\" --silent"}));
  EXPECT_EQ(m["healthcheck"]["interval"].as<std::string>(), "3s");
  EXPECT_EQ(m["healthcheck"]["timeout"].as<std::string>(), "5s");
  // Sixty failures in a row, 3 seconds apart, allow MySQL about 3 minutes to come up, or 8 if each
  // try runs into its 5-second timeout.
  EXPECT_EQ(m["healthcheck"]["retries"].as<int>(), 60);
  EXPECT_EQ(Strings(m["cap_add"]), (std::vector<std::string>{"CHOWN", "DAC_OVERRIDE", "FOWNER", "SETUID", "SETGID"}));
  EXPECT_EQ(m["logging"]["options"]["max-file"].as<std::string>(), "2");

  std::vector<std::string> volumes;
  for (const auto& kv : doc["volumes"]) volumes.push_back(kv.first.as<std::string>());
  EXPECT_EQ(volumes, (std::vector<std::string>{"logs", "mysql-data"}));
}

TEST(Compose, DollarsDoubledAmpersandEscaped) {
  TempDir app;
  YAML::Node doc = Render(app, Variants()[2]);
  YAML::Node a = doc["services"]["app"];
  // yaml-cpp does not undo the doubling, which is Compose's own escape, so $$ is what a plain YAML
  // reader sees.
  EXPECT_EQ(Strings(a["healthcheck"]["test"]),
            (std::vector<std::string>{"CMD-SHELL", "test -n \"$$HOME\" && php health.php"}));
  EXPECT_EQ(a["labels"]["lumeth.vantle.image"].as<std::string>(), "morvale/php-apache:8.5r3&more");
  EXPECT_EQ(a["labels"]["lumeth.vantle.fallback"].as<std::string>(), "8.5");
  EXPECT_EQ(a["build"]["args"]["BASE_IMAGE"].as<std::string>(), "vantle-local/php-fallback:8.5");
  std::string text = testing::ReadFile(app.path() / ".vantle/compose.yaml");
  EXPECT_NE(text.find("lumeth.vantle.image: \"morvale/php-apache:8.5r3\\u0026more\""), std::string::npos);
}

// Docker Compose itself must accept every variant and read back the values.
TEST(Compose, DockerComposeAcceptsEveryVariant) {
  VANTLE_REQUIRE_TOOL(kDocker);
  for (const Variant& v : Variants()) {
    TempDir app;
    Render(app, v);
    for (const auto& file : v.c.ConfigFiles) app.Write(file.Path, "x");
    auto run = testing::RunShell("cd " + testing::ShellQuote(app.str()) + " && " + kDocker +
                                 " compose -f .vantle/compose.yaml -p " + Project(v.c) + " config --format json");
    ASSERT_EQ(run.exit_code, 0) << v.name << "\n" << run.err;
    auto config = nlohmann::json::parse(run.out);
    // On a missing key, operator[] of a non-const json adds a null, so the label comparisons below
    // fail with a message instead of throwing.
    auto& labels = config["services"]["app"]["labels"];
    EXPECT_EQ(labels["lumeth.vantle.image"], v.c.Image) << v.name;
    EXPECT_EQ(labels["lumeth.vantle.fallback"], v.choices.FallbackLabel) << v.name;
    // Compose prints a literal dollar in its escaped form, "$$"; had the
    // dollar not been doubled, it would have expanded $HOME to the host's.
    std::string doubled;
    for (char ch : stack::HealthCheck(v.c)) doubled += ch == '$' ? std::string("$$") : std::string(1, ch);
    auto& test = config["services"]["app"]["healthcheck"]["test"];
    EXPECT_EQ(test.back(), doubled) << v.name;
    EXPECT_EQ(config["services"]["proxy"]["ports"][0]["host_ip"], "127.0.0.1") << v.name;
  }
}

}  // namespace
}  // namespace vantle::stack
