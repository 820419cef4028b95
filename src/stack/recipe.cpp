/*
 * Builds the text of the image recipe, its build-context filter and the container's start script.
 * The three must agree: what appDockerfile copies has to be admitted by contextRules, and the
 * entrypoint it sets for mounted writable paths runs the output of writableScript. Nothing is
 * written to disk here.
 */
#include "stack/recipe.h"

#include <fmt/format.h>

#include "stack/literal.h"

namespace vantle::stack {

std::string appDockerfile(const tmplData& d) {
  std::string out;
  auto add = [&out](std::string_view text) { out.append(text); };

  add("# syntax=docker/dockerfile:1\n");
  add(fmt::format(
      "# Written by Vantle {} from vantle.json; it is rewritten on every `vantle up`, so change vantle.json.\n",
      d.VantleVersion));
  // This goes through fmt, so doubled braces come out single: ${{BASE_IMAGE}} is written
  // ${BASE_IMAGE}. The two bare {} take the PHP major, so 8 gives php8.ini.
  add(fmt::format(R"(#
# This is the recipe Morvale generates for an app, step for step: the base
# image; Morvale's vhost and php{}.ini; YOUR build script, run as root with
# /bin/sh in a folder that holds only that file; the health check every 5
# minutes with a 15 second timeout; Morvale's entrypoint, which runs the
# deployments before Apache starts. Lines marked "Vantle:" are the only
# additions.

ARG BASE_IMAGE
FROM ${{BASE_IMAGE}}

# These come from vantle.json; on Morvale, from the app's settings page.
ARG MORVALE_PUBLIC_DIR
ARG MORVALE_TIME_ZONE
ARG MORVALE_SERVER_NAME
ARG MORVALE_ENVIRONMENT
ARG MORVALE_DEPLOYMENTS
ENV MORVALE_PUBLIC_DIR=/morvale/${{MORVALE_PUBLIC_DIR}} \
    MORVALE_SERVER_NAME=${{MORVALE_SERVER_NAME}} \
    MORVALE_ENVIRONMENT=${{MORVALE_ENVIRONMENT}} \
    TZ=${{MORVALE_TIME_ZONE}} \
    MORVALE_DEPLOYMENTS=${{MORVALE_DEPLOYMENTS}}

# Morvale's vhost, then its default php.ini for the PHP major, picked by the
# first character of the image tag.
COPY .vantle/morvale/vhost.conf $APACHE_CONFDIR/sites-available/
RUN a2dissite 000-default && a2ensite vhost
COPY .vantle/morvale/php{}.ini /usr/local/etc/php/php.ini
)",
                  d.Major, d.Major));
  if (!d.BuildScript.empty()) {
    add(fmt::format(R"(
# Your build script, run once as root, with nothing else in the folder.
WORKDIR /morvale/build
COPY [{}, "/morvale/build/"]
RUN /bin/sh /morvale/build/{} && rm -Rf /morvale/build/
)",
                    json(d.BuildScript), d.BuildScriptBase));
  }
  // The closing WORKDIR matters after a build script, which would otherwise leave the later steps
  // and the container in the removed /morvale/build.
  add(R"(
# Vantle: Morvale makes this folder on its host; a fresh volume copies it from
# the image instead.
RUN mkdir -p /morvale/logs/deployments && chown morvale:morvale /morvale/logs/deployments

WORKDIR /morvale/src
)");
  if (d.Bake) {
    // The filter readmits .vantle/morvale for the earlier COPY lines, so copying the whole context
    // brings it along and the RUN takes it out again.
    add(R"(
# Vantle (bake mode): the code is copied in, owned by the morvale user, the way
# an image for OpenShift or Coolify carries it. Configuration files stay out
# and are mounted read-only. Writable paths get what Morvale's deploy gives
# them: the prisoner group and group write, so that Apache (prisoner) and the
# deployments (morvale) can both write.
COPY --chown=morvale:morvale . /morvale/src/
RUN rm -rf /morvale/src/.vantle
)");
    for (const std::string& path : d.Writable) {
      std::string p = json(path);
      // mkdir comes first because chown fails on a missing path and would stop the build. The
      // quotes from json keep a path with a space one shell word.
      add(fmt::format("RUN mkdir -p {0} && chown -R morvale:prisoner {0} && chmod -R g+w {0}\n", p));
    }
  }
  add(fmt::format("\nHEALTHCHECK --interval=5m --timeout=15s CMD {}\n", d.HealthCheck));
  // Generate in render.cpp writes the script under this same flag; if the two differed, COPY would
  // find no file.
  if (d.WritableMount) {
    add(R"(
# Vantle (mount mode): Morvale's deploy gives each writable path to the
# prisoner group, group-writable, on its host. The folder is mounted here, so
# this script does the same as the container starts, then hands over to
# Morvale's entrypoint.
COPY .vantle/vantle-writable /usr/local/bin/vantle-writable
ENTRYPOINT ["/bin/sh", "/usr/local/bin/vantle-writable", "morvale-apache-entrypoint"]
)");
  } else {
    add(R"(
# Morvale's entrypoint runs the deployments as the morvale user, then Apache.
ENTRYPOINT ["morvale-apache-entrypoint"]
)");
  }
  // Docker appends CMD to the entrypoint, so the writable-paths script receives
  // morvale-apache-entrypoint and apache2-foreground as its arguments.
  add("CMD [\"apache2-foreground\"]\n");
  return out;
}

std::vector<ContextRule> contextRules(const config::Config& c) {
  std::vector<ContextRule> rules;
  if (c.Mode == "bake") {
    // Order counts, as the last matching rule wins: .vantle/morvale must follow .vantle to be
    // readmitted.
    rules = {{".git", false}, {".vantle", false}, {".vantle/morvale", true}};
    for (const auto& file : c.ConfigFiles) rules.push_back({config::Clean(file.Path), false});
  } else {
    rules = {{"", false}, {".vantle/morvale", true}, {".vantle/vantle-writable", true}};
    std::string build = config::Clean(c.BuildScript);
    // An empty path stands for the whole app, so admitting it without this check would undo the
    // first rule and open the full context.
    if (!build.empty()) rules.push_back({build, true});
  }
  return rules;
}

std::string dockerignore(const config::Config& c) {
  std::string out =
      "# Written by Vantle: what `docker build` may read from the app. Morvale's own files come from "
      ".vantle/morvale.\n";
  for (const ContextRule& rule : contextRules(c)) {
    out += (rule.Admit ? "!" : "") + (rule.Path.empty() ? std::string("*") : rule.Path) + "\n";
  }
  return out;
}

std::string writableScript(const std::vector<std::string>& writable) {
  std::string out =
      "#!/bin/sh\n"
      "# Written by Vantle: Morvale's writable paths, done the way Morvale's deploy does them, then "
      "Morvale's entrypoint.\n"
      "cd /morvale/src || exit 1\n"
      "group=\"${APACHE_RUN_GROUP:-prisoner}\"\n"
      "for p in";
  // Validation keeps quotes, dollars, backquotes, backslashes and line breaks
  // out of writable paths, so double quotes are enough here.
  for (const std::string& path : writable) out += " \"" + path + "\"";
  // A missing path is skipped, and a failed chgrp or chmod does not stop the start. usermod needs
  // -a to keep morvale's other groups. The final exec replaces the shell, so the entrypoint takes
  // over its process and receives the container's signals directly.
  out +=
      "; do\n"
      "    [ -e \"$p\" ] || continue\n"
      "    chgrp -R \"$group\" \"$p\" 2>/dev/null\n"
      "    chmod -R g+w \"$p\" 2>/dev/null\n"
      "done\n"
      "# On Morvale the deployments' user owns the code; here you do, so morvale writes these through "
      "the group.\n"
      "usermod -a -G \"$group\" morvale 2>/dev/null\n"
      "exec \"$@\"\n";
  return out;
}

}  // namespace vantle::stack
