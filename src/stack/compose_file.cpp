/*
 * Builds the compose YAML by appending blocks in document order: header comments, the app service,
 * the proxy, an optional mysql service and the named volumes. Flags and empty strings in tmplData
 * decide which optional blocks appear. One flag can steer several places that must agree: MySQL
 * adds a header line, a dependency, a service and a volume. Spaces inside the literals are the
 * YAML nesting, so both the place and the indentation of a block matter.
 */
#include "stack/compose_file.h"

#include <fmt/format.h>

#include "stack/context.h"
#include "stack/literal.h"

namespace vantle::stack {

std::string composeFile(const tmplData& d) {
  std::string out;
  // Copies text as it stands. Blocks that go through fmt::format first read braces as
  // placeholders, so a literal brace there must be doubled.
  auto add = [&out](std::string_view text) { out.append(text); };

  add(fmt::format(
      "# Written by Vantle {} from vantle.json; it is rewritten on every `vantle up`, so change vantle.json.\n",
      d.VantleVersion));
  add(R"(#
# Services:
#   app    Morvale's PHP and Apache image with Morvale's vhost and php.ini, your
#          build script, your deployments and your health check.
)");
  if (d.Cron) {
    add("#          Your cron entries run in this container as the user prisoner, as Morvale's host runs them.\n");
  }
  add(R"(#   proxy  HAProxy in front, adding X-Forwarded-For and X-Forwarded-Proto the way
#          Morvale's proxy does.
)");
  if (d.MySQL) {
    add(R"(#   mysql  MySQL 5.6.51, the version of Morvale's shared database server: no JSON
#          columns, and indexed strings stop at 191 characters.
)");
  }
  add(R"(#
# Run it through Vantle (vantle up, vantle down, vantle logs); the project name
# keeps it apart from your other apps.

)");
  // Compose puts the project name in front of its volume names, so a changed name starts with new,
  // empty volumes.
  add(fmt::format("name: {}\n\nservices:\n  app:\n", q(d.Project)));
  // The arguments fill the placeholders by position, so a new build arg needs its value at the
  // same place in the list. Compose looks for the dockerfile inside the context folder, not beside
  // the compose file.
  add(fmt::format(R"(    build:
      # What the builder may read of the app, staged by vantle up before each
      # build: only that reaches an image, whichever builder runs.
      context: {}
      dockerfile: .vantle/app.Dockerfile
      args:
        BASE_IMAGE: {}
        MORVALE_PUBLIC_DIR: {}
        MORVALE_TIME_ZONE: {}
        MORVALE_SERVER_NAME: {}
        MORVALE_ENVIRONMENT: {}
        MORVALE_DEPLOYMENTS: {}
    image: {}
)",
                  kStagedContext, q(d.BaseImage), q(d.PublicDir), q(d.TimeZone), q(d.ServerName), q(d.Environment),
                  q(d.Deployments), q(d.AppImage)));
  if (!d.Platform.empty()) {
    add(fmt::format(R"(    # Morvale's image is built for Intel (amd64) only; this computer runs it
    # under emulation.
    platform: {}
)",
                    q(d.Platform)));
  }
  add("    hostname: app\n");
  if (!d.UsernsMode.empty()) {
    add(fmt::format(R"(    # Under rootless Podman you become the user morvale inside: the owner of
    # the code, as the source owner is on Morvale.
    userns_mode: {}
    # keep-id alone would also run the container as you; Morvale starts it as
    # root and Apache drops to prisoner.
    user: "0:0"
)",
                    q(d.UsernsMode)));
  }
  // service_healthy waits for the healthcheck of the mysql service, which the same flag adds
  // below; compose refuses a dependency on a service that is not defined.
  if (d.MySQL) {
    add(R"(    depends_on:
      mysql:
        condition: service_healthy
)");
  }
  if (d.AppEnv) {
    add(R"(    # The app's variables from vantle.json: DB_ for the local MySQL under
    # Laravel's names, KIVRAN_ for sign-in. They beat the app's own .env, which
    # Vantle never touches; on Morvale the app reads its own configuration
    # file instead.
    env_file:
      - app.env
)");
  }
  if (d.Cron) {
    // command replaces the image's default command but not its entrypoint, which receives these
    // words as arguments. start.sh in turn gets apache2-foreground as its first argument.
    add(fmt::format(R"(    # Morvale's host runs each cron entry with an engine exec, as prisoner, in
    # this container. Here a small loop started as prisoner beside Apache does
    # the same, after Morvale's entrypoint has run the deployments. See the
    # output with `vantle logs cron:<name>`.
    command: [{}, {}, {}]
)",
                    q("sh"), q(d.CronMount + "/start.sh"), q("apache2-foreground")));
  }
  // The logs volume is added whatever the flags say, so this list is never empty.
  add("    volumes:\n");
  // With Bake the container sees the code its image holds, apart from the configuration files
  // mounted below.
  if (!d.Bake) {
    add(R"(      # The app's folder, mounted where Morvale mounts it: edits show on the
      # next request.
      - type: bind
        source: ..
        target: /morvale/src
)");
  }
  // For config/app.ini the source is ../config/app.ini, as the compose file lies one folder below
  // the app, and the target is /morvale/src/config/app.ini.
  for (const std::string& path : d.ConfigFiles) {
    add(fmt::format(R"(      # A configuration file, mounted read-only as Morvale mounts it.
      - type: bind
        source: {}
        target: {}
        read_only: true
)",
                    q("../" + path), q("/morvale/src/" + path)));
  }
  add(R"(      # Morvale's log folder: Apache's logs, the deployments' logs and the
      # cron entries' logs.
      - logs:/morvale/logs
)");
  // Supplies the start.sh that the command above runs, so both depend on Cron.
  if (d.Cron) add(fmt::format("      - {}\n", q("./cron:" + d.CronMount + ":ro")));
  // The first and third placeholders take whole lines with their own indentation and line end, or
  // nothing for the third, so the text after them starts on the same source line. HealthTest goes
  // in without q and must already be a valid YAML value. labels stays last because the cron label
  // may follow.
  add(fmt::format(R"(    # Morvale's timings: a check every 5 minutes, 15 seconds to answer.
{}    healthcheck:
      test: {}
      interval: 5m
      timeout: 15s
      start_period: 3m
{}    # Least privilege: Apache starts as root and drops to prisoner; the
    # entrypoint runs the deployments as morvale.
    cap_drop: [ALL]
    cap_add: [CHOWN, DAC_OVERRIDE, FOWNER, SETUID, SETGID, NET_BIND_SERVICE, KILL]
    security_opt: ["no-new-privileges:true"]
    labels:
      lumeth.vantle.image: {}
      lumeth.vantle.fallback: {}
)",
                  d.StartInterval ? R"(    # start_interval is local only: the first answer comes in seconds instead
    # of after 5 minutes.
)"
                                  : R"(    # No start_interval: this engine's compose refuses it (it needs Docker 25's
    # API), so the first answer comes late, unless vantle up runs the check.
)",
                  d.HealthTest, d.StartInterval ? "      start_interval: 3s\n" : "", q(d.ConfigImage),
                  q(d.FallbackLabel)));
  // Continues the labels mapping, so nothing may be added between that block and this one.
  if (d.Cron) {
    add(fmt::format(R"(      # The loop reads the cron table once, so a changed table must give
      # compose a new container.
      lumeth.vantle.cron: {}
)",
                    q(d.CronHash)));
  }
  add(fmt::format(R"(    logging: &logging
      driver: json-file
      options:
        max-size: "10m"
        max-file: "2"

  proxy:
    image: {}
    depends_on: [app]
    ports:
      - {}
    volumes:
      - ./haproxy.cfg:/usr/local/etc/haproxy/haproxy.cfg:ro
    read_only: true
    tmpfs: [/tmp]
    cap_drop: [ALL]
    security_opt: ["no-new-privileges:true"]
    logging: *logging
)",
                  q(d.ProxyImage), q(fmt::format("127.0.0.1:{}:8080", d.HTTPPort))));
  if (d.MySQL) {
    // Compose turns $$ into a single $, so the shell in the container expands the password
    // variable, not compose. With pings that fail at once, 60 retries 3 seconds apart give the
    // database about three minutes before it counts as unhealthy.
    add(fmt::format(R"(
  mysql:
    image: {}
    # MySQL 5.6 has no arm64 build; on Apple Silicon it runs under emulation.
    platform: linux/amd64
    command: ["--skip-host-cache", "--skip-name-resolve"]
    env_file: [mysql.env]
    ports:
      - {}
    volumes:
      - mysql-data:/var/lib/mysql
    healthcheck:
      test: ["CMD-SHELL", "mysqladmin ping -h 127.0.0.1 -u root -p\"$$MYSQL_ROOT_PASSWORD\" --silent"]
      interval: 3s
      timeout: 5s
      retries: 60
    cap_drop: [ALL]
    cap_add: [CHOWN, DAC_OVERRIDE, FOWNER, SETUID, SETGID]
    security_opt: ["no-new-privileges:true"]
    logging: *logging
)",
                    q(d.MySQLImage), q(fmt::format("127.0.0.1:{}:3306", d.DBPort))));
  }
  // Compose refuses a service that mounts an undeclared named volume, so this list must match the
  // mounts above.
  add("\nvolumes:\n  logs:\n");
  if (d.MySQL) add("  mysql-data:\n");
  return out;
}

}  // namespace vantle::stack
