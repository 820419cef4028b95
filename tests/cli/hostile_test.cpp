/*
 * Commands are run against folders and inputs that could lead them astray: links, named pipes,
 * endless devices, deeply nested JSON and odd names. Each Row describes a temporary tree, RunRow
 * runs the command in it beside a scripted Docker engine, and listings taken before and after show
 * whether anything outside the app's .vantle folder changed. Later tests cover file modes, output
 * that cannot be written, and the port probe on real sockets.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/stack/stack_run.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "support/shell.h"
#include "support/temp_dir.h"
#include "support/test_app.h"
#include "support/tree_listing.h"

namespace vantle::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Answer;
using testing::FakeRunner;
using testing::TempDir;
using testing::TreeListing;
using testing::Without;

const std::string kRealFolder = "Vantle writes only into a real folder inside the app folder";

// {root} and {app} in a text, filled in.
std::string Fill(std::string text, const fs::path& root, const fs::path& app) {
  for (auto [mark, value] : {std::pair<std::string, std::string>{"{root}", root.string()}, {"{app}", app.string()}}) {
    // The search starts over after each replacement, so a value must not contain its own mark, or
    // the loop would not end.
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  return text;
}

// One hostile layout or input, run through a command beside a running
// Docker Engine whose project is not up.
struct Row {
  std::string name;
  std::string settings;                        // vantle.json, unless the layout makes its own
  std::function<void(const TempDir& root)> make;  // lays out root/<app> and its neighbours
  std::vector<std::string> args;
  int code;
  std::string err;     // all of standard error ({root}, {app} filled in)
  std::string out{};     // a part of standard output, or ""
  std::string absent{};  // what standard output must not hold, or ""
  std::string app = "app";
};

void RunRow(const Row& row) {
  SCOPED_TRACE(row.name);
  TempDir root;
  const fs::path app = root.path() / row.app;
  fs::create_directories(app);
  // Neighbours of the app folder that a followed link or an escaping path could reach; being under
  // root, they are part of the listing.
  root.Write("elsewhere/cron/keep.txt", "not Vantle's\n");
  root.Write("elsewhere/app.env", "SECRET=mine\n");
  // Left out when empty, so that make can put a pipe or a link at vantle.json instead.
  if (!row.settings.empty()) root.Write(row.app + "/vantle.json", Fill(row.settings, root.path(), app));
  if (row.make) row.make(root);

  FakeRunner runner;
  testing::ScriptDockerEngine(runner);
  runner.On("docker compose -f *", Answer(""));
  runner.On("docker ps *", Answer(""));
  runner.On("docker image *", Answer("", "Error: No such image\n", 1));
  testing::TestApp t(app.string());
  t.app.Runner = &runner;
  // Ports in use on the test machine must not change what check finds.
  t.app.PortFree = [](int) { return true; };

  // Taken after the layout is complete, otherwise the layout itself would count as a change.
  const auto before = TreeListing(root.path());
  EXPECT_EQ(t.Run(row.args), row.code);
  EXPECT_EQ(t.err.str(), Fill(row.err, root.path(), app));
  if (!row.out.empty()) {
    EXPECT_THAT(t.out.str(), HasSubstr(Fill(row.out, root.path(), app)));
  }
  if (!row.absent.empty()) {
    EXPECT_THAT(t.out.str(), Not(HasSubstr(row.absent)));
  }
  // Nothing outside the app's own real .vantle folder changed.
  const std::string vantle = row.app + "/.vantle";
  // If a command wrote through a .vantle link to ../elsewhere, the change would still show,
  // because elsewhere keeps its own entries in both listings.
  EXPECT_EQ(Without(TreeListing(root.path()), vantle), Without(before, vantle));
}

// The target is stored as written, and a relative one is resolved from the link's own folder:
// ../elsewhere in app/.vantle is root/elsewhere.
void Link(const TempDir& root, const std::string& at, const std::string& target) {
  fs::create_symlink(target, root.path() / at);
}

// Opening a pipe for reading normally waits until something opens it for writing, so a command
// that treats it as a plain file would hang.
void Fifo(const TempDir& root, const std::string& at) { ASSERT_EQ(::mkfifo((root.path() / at).c_str(), 0600), 0); }

const std::string kShop = R"({"name": "shop"})";

TEST(Hostile, LayoutsAndInputsThroughTheCommands) {
  // 20,001 objects are opened and none is closed. The expected message speaks of depth, so the
  // reader has to give up at its limit of 512 levels, well before it meets the missing ends.
  const std::string nested = [] {
    std::string text = R"({"db":)";
    for (int i = 0; i < 20000; ++i) text += R"({"a":)";
    return text;
  }();
  // "Ready" must be absent where check has found a failure. The two rows with x.sh put a script
  // with Windows line endings outside the app; if it were scanned, its name would appear in a
  // finding, so its absence shows that check stayed inside.
  const std::vector<Row> rows = {
      {"status through a .vantle link", kShop, [](const TempDir& r) { Link(r, "app/.vantle", "../elsewhere"); },
       {"status"}, 2, "vantle: cannot write .vantle: .vantle is a symbolic link; " + kRealFolder + "\n"},
      {"status through a .vantle link to the app", kShop, [](const TempDir& r) { Link(r, "app/.vantle", "."); },
       {"status"}, 2, "vantle: cannot write .vantle: .vantle is a symbolic link; " + kRealFolder + "\n"},
      {"check through a .vantle link", kShop, [](const TempDir& r) { Link(r, "app/.vantle", "../elsewhere"); },
       {"check", "--plain"}, 1, "",
       "[FAIL] .vantle is a symbolic link; " + kRealFolder +
           "\n         Fix: remove it; Vantle makes its own on the next vantle up.",
       "Ready"},
      {"check on settings the stack cannot render", R"({"name": "shop", "image": "php:6.0-apache"})", nullptr,
       {"check", "--plain"}, 1, "",
       "[FAIL] Vantle has no Morvale php.ini for PHP 6 (image php:6.0-apache)\n"
       "         Fix: edit vantle.json, or start over with vantle init --force.",
       "Ready"},
      {"check on a configuration file nested 20,000 deep",
       R"({"name": "shop", "config_files": [{"path": "config/deep.json", "required_keys": ["db.a"]}]})",
       [nested](const TempDir& r) { r.Write("app/config/deep.json", nested); }, {"check", "--plain"}, 1, "",
       "[FAIL] config/deep.json could not be read: the file is nested too deeply (more than 512 levels)"},
      {"check on a settings pipe", "", [](const TempDir& r) { Fifo(r, "app/vantle.json"); }, {"check", "--plain"}, 1,
       "", "[FAIL] {app}/vantle.json is a named pipe, not a regular file"},
      {"status on endless settings", "", [](const TempDir& r) { Link(r, "app/vantle.json", "/dev/zero"); },
       {"status"}, 2, "vantle: {app}/vantle.json is a device, not a regular file\n"},
      {"init from a kit whose environment is a pipe", "",
       [](const TempDir& r) {
         // A readable compose file, so that reading the kit gets as far as the environment file.
         r.Write("app/docker-compose.drovik.yml", "services: {}\n");
         Fifo(r, "app/.env.drovik");
       },
       {"init", "--from-drovik"}, 2,
       "vantle: cannot read the Drovik kit: {app}/.env.drovik is a named pipe, not a regular file\n"},
      {"init from an endless kit", "",
       [](const TempDir& r) { Link(r, "app/docker-compose.drovik.yml", "/dev/zero"); }, {"init", "--from-drovik"},
       2, "vantle: cannot read the Drovik kit: {app}/docker-compose.drovik.yml is a device, not a regular file\n"},
      {"public_dir with a NUL", std::string(R"({"name": "shop", "public_dir": "pub\u0000lic"})"), nullptr,
       {"status"}, 2,
       "vantle: vantle.json has problems:\n"
       "  - public_dir must be a path inside the app, with forward slashes and no \"..\"\n"},
      {"absolute build script scans nothing outside",
       R"({"name": "shop", "mode": "fly", "build_script": "{root}/elsewhere/x.sh"})",
       [](const TempDir& r) { r.Write("elsewhere/x.sh", "echo\r\n"); }, {"check", "--plain"}, 1, "", "", "x.sh"},
      {"deployments above the app scan nothing outside",
       R"({"name": "shop", "mode": "fly", "deployments": "../elsewhere/"})",
       [](const TempDir& r) { r.Write("elsewhere/x.sh", "echo\r\n"); }, {"check", "--plain"}, 1, "", "", "x.sh"},
      {"pattern characters in the app folder's name", kShop,
       [](const TempDir& r) {
         // Read as a pattern, shop[1] matches shop1 and not itself, so a scan that took the name
         // for a pattern would report other.sh and miss own.sh.
         r.Write("shop1/other.sh", "echo\r\n");
         r.Write("shop[1]/own.sh", "echo\r\n");
       },
       {"check", "--plain"}, 1, "", "[FAIL] own.sh has Windows line endings", "other.sh", "shop[1]"},
      {"-C naming a missing folder", "", nullptr, {"-C", "missing", "check", "--plain"}, 1, "",
       "[FAIL] The app folder {app}/missing does not exist.\n"
       "         Fix: run vantle in the app's folder, or name that folder with -C.",
       "Ready"},
      {"-C naming a file", kShop, [](const TempDir& r) { r.Write("app/index.php", "<?php\n"); },
       {"-C", "index.php", "status"}, 2, "vantle: {app}/index.php is not a folder\n"},
  };
  for (const Row& row : rows) RunRow(row);
}

TEST(Hostile, InitForceWritesAReadableFile) {
  TempDir app;
  app.Write("vantle.json", "{}");
  // Init has to replace a file that gives no rights at all, and the old mode must not pass to the
  // new one.
  fs::permissions(app.path() / "vantle.json", fs::perms::none);
  testing::TestApp t(app.str());
  // A fixed mask makes the result the same for everyone: 666 without 022 is 644. The mask holds
  // for the whole process, so it is put back as soon as the run is over.
  const mode_t old = ::umask(022);
  const int code = t.Run({"init", "--force"});
  ::umask(old);
  EXPECT_EQ(code, 0) << t.err.str();
  EXPECT_EQ(TreeListing(app.path()).at("vantle.json").substr(0, 8), "file 644");
}

// A writer whose every write fails, as /dev/full does.
class FullWriter : public io::Writer {
 public:
  // The text equals the system's own for a full disk, so this writer and the real /dev/full lead
  // to the same message.
  Status Write(std::string_view) override { return Fail("write: No space left on device"); }
};

TEST(Hostile, FailedOutputEndsWithTwoAndSaysSo) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string kCannot = "vantle: cannot write to standard output: write: No space left on device\n";
  const std::vector<Case> cases = {
      {{"--help"}, kCannot},
      {{}, kCannot},
      {{"version"}, kCannot},
      {{"init", "--print"}, kCannot},
      {{"init"}, kCannot},
      {{"version", "--json"}, "vantle: cannot write JSON: write: No space left on device\n"},
  };
  for (const Case& c : cases) {
    // front() on an empty list is undefined, and the second row has no arguments.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    TempDir app;
    testing::TestApp t(app.str());
    FullWriter full;
    t.app.Stdout = &full;
    EXPECT_EQ(t.Run(c.args), 2);
    EXPECT_EQ(t.err.str(), c.err);
  }
}

TEST(Hostile, RealProgramIntoDevFull) {
  for (const std::string args : {"--help", "version", "init --print"}) {
    SCOPED_TRACE(args);
    TempDir app;
    // args is left unquoted so that the shell splits "init --print" into two words; the paths are
    // quoted because they must stay whole.
    auto run = testing::RunShell("cd " + testing::ShellQuote(app.str()) + " && " +
                                 testing::ShellQuote(VANTLE_BINARY) + " " + args + " >/dev/full");
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "vantle: cannot write to standard output: write: No space left on device\n");
  }
}

// An owned socket descriptor.
struct Socket {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ~Socket() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    // Marks the descriptor as gone, so that the destructor does not close a number the system may
    // have handed out again.
    fd = -1;
  }
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// On Linux, SO_REUSEADDR lets bind pass over connections in TIME-WAIT but not over a listening
// socket. The port probe test depends on that difference.
bool Bind(const Socket& s, int port, bool reuse) {
  int on = reuse ? 1 : 0;
  ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(port);
  return ::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

TEST(PortProbe, OnlyARealListenerTakesAPort) {
  testing::TestApp t;
  // A connection the server side closed first leaves its end, on the
  // server's port, in TIME-WAIT for about a minute.
  Socket listener;
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  ASSERT_TRUE(Bind(listener, 0, true));
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &length);
  const int port = ntohs(bound.sin_port);
  Socket client;
  sockaddr_in address = Loopback(port);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Socket server;
  server.fd = ::accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server.fd, 0);
  // The side that closes first is the one left in TIME-WAIT, so the server goes before the client.
  server.Close();
  char byte;
  ASSERT_EQ(::read(client.fd, &byte, 1), 0);  // the server's close arrived
  client.Close();
  listener.Close();

  Socket plain;
  // Shows that the leftover is there: a plain bind must fail, or the next check would prove
  // nothing.
  ASSERT_FALSE(Bind(plain, port, false)) << "no TIME-WAIT connection on the port to test with";
  EXPECT_TRUE(portFree(t.app, port));

  Socket again;
  ASSERT_TRUE(Bind(again, port, true));
  ASSERT_EQ(::listen(again.fd, 1), 0);
  EXPECT_FALSE(portFree(t.app, port));
}

}  // namespace
}  // namespace vantle::cli
