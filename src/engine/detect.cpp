/*
 * Chooses the container engine and parses the text that engine commands print. DetectChoice turns
 * the setting into one named probe or an automatic search; the search probes each installed
 * command, picks one and lists the rest as alternatives. A probe first looks the command up on
 * PATH and then hands its Info to the Docker or Podman part to fill in. The parsers below work on
 * text alone and report what they cannot find as an empty string or 0.
 */
#include "engine/detect.h"

#include <charconv>
#include <future>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "engine/probe.h"
#include "text/fields.h"

namespace vantle::engine {
namespace {

// Probes one command; an engine that is not installed leaves only Error.
Info probe(const Context& ctx, Runner& runner, const SocketProbe& socket_probe, Queries how,
           const std::string& name) {
  Info info;
  auto path = runner.LookPath(name);
  if (!path) {
    // Only a command asked for by name normally gets here, since the automatic search skips what
    // is not on PATH.
    info.Error = name + " is not on PATH";
    return info;
  }
  info.Binary = name;
  info.Path = *path;
  if (name == "podman") {
    probePodman(ctx, runner, socket_probe, how, info);
  } else {
    probeDocker(ctx, runner, how, info);
  }
  return info;
}

Info detectAutomatically(const Context& ctx, Runner& runner, const SocketProbe& socket_probe, Queries how) {
  // Each installed command is probed whatever the other answers, so the
  // probes overlap; the choice below reads them in the fixed order.
  std::vector<std::future<Info>> probes;
  for (const std::string name : {"docker", "podman"}) {
    if (!runner.LookPath(name)) continue;
    // The context, runner and socket probe are captured by reference, so the results must be
    // collected before this function returns. The name is copied because the loop variable ends
    // with each round.
    probes.push_back(StartQuery(how, [&ctx, &runner, &socket_probe, how, name] {
      return probe(ctx, runner, socket_probe, how, name);
    }));
  }
  std::vector<Info> kept;
  // Results are collected in start order, not in order of completion, so docker stays ahead of
  // podman however fast each one answers.
  for (auto& probed : probes) kept.push_back(probed.get());
  if (kept.empty()) return Info{};
  // The first running engine wins, and index 0 stands when none runs. With docker installed but
  // stopped and podman running, chosen becomes 1 and docker goes into Others.
  size_t chosen = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].Running) {
      chosen = i;
      break;
    }
  }
  Info result = kept[chosen];
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i == chosen) continue;
    const Info& other = kept[i];
    // Podman's docker front end talks to the same engine: not another one.
    if (other.Kind == kKindPodman && result.Kind == kKindPodman) continue;
    result.Others.push_back(
        Other{other.Binary, other.Kind.empty() ? "Docker" : other.Kind, other.Version, other.Running});
  }
  return result;
}

// Compiled once; RE2 objects are safe to share between threads.
const RE2& bannerPattern() {
  static const RE2 pattern(R"re(external compose provider "([^"]*)")re");
  return pattern;
}
const RE2& dockerComposePattern() {
  // The v stays outside the group and the version ends at white space or a comma:
  // "v2.29.1-desktop.1," gives "2.29.1-desktop.1".
  static const RE2 pattern(R"((?i)docker compose version v?(\d+\.\d+[^\s,]*))");
  return pattern;
}
const RE2& podmanComposePattern() {
  static const RE2 pattern(R"((?i)podman-compose version v?(\d+\.\d+[^\s,]*))");
  return pattern;
}

// The last element of a slash-separated path, trailing slashes ignored.
std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // The size check keeps a lone "/" whole instead of cutting it to nothing.
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

Info DetectChoice(const Context& ctx, Runner& runner, std::string_view choice, const SocketProbe& socket_probe,
                  Queries how) {
  std::string wanted = text::Lower(text::TrimSpace(choice));
  std::string effective = "auto";
  std::string bad;
  if (wanted == "docker" || wanted == "podman") {
    effective = wanted;
  } else if (!wanted.empty() && wanted != "auto") {
    // An unknown word is kept trimmed and in lower case, while effective stays "auto", so a typing
    // error still leads to a search.
    bad = wanted;
  }
  Info info = effective == "auto" ? detectAutomatically(ctx, runner, socket_probe, how)
                                  : probe(ctx, runner, socket_probe, how, effective);
  info.Choice = effective;
  info.BadChoice = bad;
  return info;
}

ComposeVersion ParseComposeVersion(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  std::string banner_path;
  bool banner = false;
  // With several banners the last one counts.
  for (std::string path; RE2::FindAndConsume(&input, bannerPattern(), &path);) {
    banner = true;
    banner_path = path;
  }
  std::string provider;
  if (banner) {
    for (char& c : banner_path) {
      // Windows paths become slash-separated so that baseName can split them:
      // C:\bin\podman-compose.exe gives podman-compose.exe, which still contains the name searched
      // for.
      if (c == '\\') c = '/';
    }
    bool podman = text::Lower(baseName(banner_path)).find("podman-compose") != std::string::npos;
    provider = podman ? "podman-compose" : "docker-compose";
  }
  // The banner loop has consumed part of input, so the version search starts again from the full
  // text.
  re2::StringPiece whole(text.data(), text.size());
  std::string version;
  // A banner rules out the other provider's pattern. Without one both are tried, podman-compose
  // first, and the matching pattern also decides the provider.
  if (provider != "docker-compose" && RE2::PartialMatch(whole, podmanComposePattern(), &version)) {
    return {"podman-compose", version};
  }
  if (provider != "podman-compose" && RE2::PartialMatch(whole, dockerComposePattern(), &version)) {
    return {"docker-compose", version};
  }
  return {provider, ""};
}

int MajorVersion(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  version = version.substr(0, version.find('.'));
  // Decimal with an optional sign, like the usual integer parsers.
  std::string_view digits = version;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars accepts a minus itself, so a second sign must be refused here or "+-5" would pass
  // as a number.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return 0;
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters and overflow both give 0: "28-rc.1" is cut to "28-rc" at the dot and then
  // fails.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return negative ? -value : value;
}

std::string NormalizeArch(std::string_view arch) {
  std::string lower = text::Lower(arch);
  if (lower == "amd64" || lower == "x86_64") return "amd64";
  if (lower == "arm64" || lower == "aarch64") return "arm64";
  return std::string(arch);
}

std::string FirstLine(std::string_view text) {
  text = text::TrimSpace(text);
  return std::string(text::TrimSpace(text.substr(0, text.find('\n'))));
}

std::string LastLine(std::string_view text) {
  text = text::TrimSpace(text);
  size_t newline = text.rfind('\n');
  // The text is already trimmed, so something other than white space follows its last line feed,
  // and the result is empty only for blank text.
  if (newline != std::string_view::npos) text.remove_prefix(newline + 1);
  return std::string(text::TrimSpace(text));
}

}  // namespace vantle::engine
