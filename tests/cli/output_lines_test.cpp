/*
 * Checks the helpers that turn raw engine and compose output into what Vantle shows or parses.
 * Most tests are tables of an input and the exact result wanted, because blanks, escape sequences
 * and final newlines are where these helpers differ. The lineTap tests watch two outputs at once:
 * the lines handed to the callback, which are trimmed and bounded, and the bytes passed on to the
 * writer behind, which must stay unchanged.
 */
#include "cli/output_lines.h"

#include <gtest/gtest.h>

#include "cli/stack/services.h"
#include "support/temp_dir.h"

namespace vantle::cli {
namespace {

// Blank lines and the final newline go only when a banner was found; without one the text comes
// back byte for byte. In the third row a line holding nothing but escape sequences counts as
// blank, while the kept line retains its own escapes and trailing space.
TEST(DropProviderBanner, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"first\n>>>> Executing external compose provider \"/usr/bin/docker-compose\" <<<<\n\nlast\n", "first\nlast"},
      {"no banner\n\n  \nkept\n", "no banner\n\n  \nkept\n"},
      {"\x1b[1m\x1b[0m\nexternal compose provider\n\x1b[33mwarn\x1b[0m \n", "\x1b[33mwarn\x1b[0m "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dropProviderBanner(c.in), c.want) << c.in;
}

TEST(DropProviderExit, Table) {
  const std::string exit_line =
      "Error: executing /usr/libexec/docker/cli-plugins/docker-compose -f .vantle/compose.yaml -p vantle-shop "
      "exec -T app sh -c php health.php: exit status 1";
  // The line is recognised behind an escape sequence but not behind two spaces, and with or
  // without a final newline. The newline before it belongs to the command's words and stays.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"broken health\n" + exit_line + "\n", "broken health\n"},
      {"no newline at the end\n" + exit_line, "no newline at the end\n"},
      {exit_line + "\n", ""},
      {"words\n\x1b[0m" + exit_line + "\n", "words\n"},
      // Only podman's own last line goes: the command's words stay.
      {exit_line + "\nsaid after\n", exit_line + "\nsaid after\n"},
      {"Error: executing it failed\n", "Error: executing it failed\n"},
      {"  " + exit_line + "\n", "  " + exit_line + "\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dropProviderExit(c.in), c.want) << c.in;
}

// Keys match in any letter case, State and Health are lowercased, and the result is keyed by
// service name.
TEST(ParsePS, ArrayAndLineForms) {
  auto array = parsePS(R"([{"Service":"app","State":"Running","Health":"Healthy","ExitCode":0,"Labels":"a=1"},
                           {"service":"proxy","STATE":"exited","exitcode":137,"Name":"ignored"}])");
  ASSERT_TRUE(array);
  ASSERT_EQ(array->size(), 2u);
  EXPECT_EQ(array->at("app").State, "running");
  EXPECT_EQ(array->at("app").Health, "healthy");
  EXPECT_EQ(array->at("app").Labels, "a=1");
  EXPECT_EQ(array->at("proxy").State, "exited");
  EXPECT_EQ(array->at("proxy").ExitCode, 137);

  auto lines = parsePS("{\"Service\":\"app\",\"State\":\"exited\"}\n\n  {\"Service\":\"app\",\"State\":\"running\"}\n");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ(lines->at("app").State, "running");  // the later container wins

  // No containers is a success with an empty map, which callers can tell apart from the failures
  // below.
  for (const char* empty : {"", "[]", "  \n"}) {
    auto none = parsePS(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->empty()) << empty;
  }
  // One unreadable line fails the whole list, so the good line before it is not returned alone. An
  // unclosed array and an exit code given as a string fail too.
  EXPECT_FALSE(parsePS("{\"Service\":\"app\"}\nnot json\n"));
  EXPECT_FALSE(parsePS("[{\"Service\":\"app\"}"));
  EXPECT_FALSE(parsePS(R"([{"Service":"app","ExitCode":"0"}])"));
}

TEST(Service, LabelsAndJSON) {
  service s;
  s.Service = "app";
  s.State = "running";
  // A label's value starts after the first equals sign, so x gives "y=z". An empty label and an
  // absent one both give "".
  s.Labels = "a=1,lumeth.vantle.fallback=8.5,b=,x=y=z";
  EXPECT_EQ(s.label("lumeth.vantle.fallback"), "8.5");
  EXPECT_EQ(s.label("b"), "");
  EXPECT_EQ(s.label("c"), "");
  EXPECT_EQ(s.label("x"), "y=z");
  EXPECT_EQ(ToJSON(s).dump(), R"({"service":"app","state":"running","exit_code":0})");
  s.Health = "starting";
  EXPECT_EQ(ToJSON(s).dump(), R"({"service":"app","state":"running","health":"starting","exit_code":0})");
}

// Names are padded to six columns and followed by one space: "App" gets 3 + 1 blanks, while
// "Longest", at seven, gets just the one. With colour the bold covers the padding but not that
// last space.
TEST(StepLabel, PaddedAndBold) {
  io::StringWriter w;
  term::Printer plain(w, term::Style{});
  term::Printer colour(w, term::Style{true, true, true, true});
  EXPECT_EQ(stepLabel(plain, "App"), "App    ");
  EXPECT_EQ(stepLabel(plain, "Proxy"), "Proxy  ");
  EXPECT_EQ(stepLabel(plain, "Longer"), "Longer ");
  EXPECT_EQ(stepLabel(plain, "Longest"), "Longest ");
  EXPECT_EQ(stepLabel(colour, "MySQL"), "\x1b[1mMySQL \x1b[0m ");
}

TEST(LineTap, CompleteLinesOnly) {
  io::StringWriter w;
  std::vector<std::string> seen;
  lineTap tap(w, [&](std::string_view line) { seen.emplace_back(line); });
  ASSERT_TRUE(tap.Write("#8 [app 3/7] RUN ./bu"));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(tap.Write("ild.sh\n"));
  EXPECT_EQ(seen, (std::vector<std::string>{"#8 [app 3/7] RUN ./build.sh"}));
  seen.clear();
  // The carriage return and newline together end one line, so x is reported once and y waits for
  // its own end.
  ASSERT_TRUE(tap.Write("x\r\ny"));
  EXPECT_EQ(seen, (std::vector<std::string>{"x"}));
  // The first carriage return ends the waiting y, the blank line is not reported, and z arrives
  // without the blanks around it.
  ASSERT_TRUE(tap.Write("\r  \n  z  \r"));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(w.str(), "#8 [app 3/7] RUN ./build.sh\nx\r\ny\r  \n  z  \r");

  lineTap silent(w, nullptr);
  EXPECT_TRUE(silent.Write("no callback\n"));
}

TEST(LineTap, KeepsAtMost64KiBOfALine) {
  const std::string kept(lineTap::kMaxLine, 'k');
  // The limit applies before trimming. In the second row "dropped" and "more" make the 7 + 4 = 11
  // bytes cut. In the third the leading blank takes up one kept byte, so one k and ten digits are
  // cut, and trimming then removes the blank.
  struct Case {
    std::string name;
    std::vector<std::string> writes;
    std::vector<std::string> want;
  } cases[] = {
      {"exactly the limit", {kept.substr(0, 100), kept.substr(100) + "\n"}, {kept}},
      {"past the limit, in pieces",
       {kept.substr(0, 1000), kept.substr(1000) + "dropped", "more\r", "next\n"},
       {kept + " [... 11 bytes cut]", "next"}},
      {"past the limit in one write", {" " + kept + "0123456789\n"},
       {kept.substr(1) + " [... 11 bytes cut]"}},
      {"cut blanks only", {std::string(lineTap::kMaxLine, ' ') + "xy\n"}, {"[... 2 bytes cut]"}},
  };
  for (const auto& c : cases) {
    io::StringWriter w;
    std::vector<std::string> seen;
    lineTap tap(w, [&](std::string_view line) { seen.emplace_back(line); });
    std::string all;
    for (const auto& piece : c.writes) {
      ASSERT_TRUE(tap.Write(piece)) << c.name;
      all += piece;
    }
    EXPECT_EQ(seen, c.want) << c.name;
    EXPECT_EQ(w.str(), all) << c.name;  // the writer behind still gets every byte
  }
}

// Text of up to 48 bytes stays whole; anything longer is cut to at most 45 bytes plus three dots.
// The "step 1/2: " in front does not count. Runs of blanks shrink to one, and a stage name before
// the count is dropped.
TEST(BuildProgress, Table) {
  struct Case {
    std::string line, want;
    bool step;
  } cases[] = {
      {"#8 [app 3/7] RUN ./build.sh", "step 3/7: RUN ./build.sh", true},
      {"#5 [2/4] COPY   .vantle/morvale/vhost.conf \t /etc/", "step 2/4: COPY .vantle/morvale/vhost.conf /etc/", true},
      {"#9 [stage one 1/2] " + std::string(60, 'a'), "step 1/2: " + std::string(45, 'a') + "...", true},
      {"#9 [1/2] " + std::string(48, 'b'), "step 1/2: " + std::string(48, 'b'), true},
      // A two-byte character across the 45th byte is left out whole.
      {"#9 [1/2] " + std::string(44, 'c') + "\u00e9" + std::string(10, 'd'), "step 1/2: " + std::string(44, 'c') + "...",
       true},
      {"#9 [1/2] " + std::string(43, 'c') + "\u00e9" + std::string(10, 'd'),
       "step 1/2: " + std::string(43, 'c') + "\u00e9...", true},
      {"#12 [internal] load build context", "", false},
      {"Step 1/5 : FROM x", "", false},
      {"#3 [1/2]", "", false},
  };
  for (const auto& c : cases) {
    auto [text, step] = buildProgress(c.line);
    EXPECT_EQ(step, c.step) << c.line;
    EXPECT_EQ(text, c.want) << c.line;
  }
}

// Blank lines at the end are ignored, but one inside the last n uses up a place before it is
// dropped: the first row asks for two and gets only b, not a.
TEST(LastLines, Table) {
  struct Case {
    std::string text;
    size_t n;
    std::vector<std::string> want;
  } cases[] = {
      {"a\r\n\r\nb\n\n", 2, {"b"}},
      {"one\ntwo\nthree\n", 2, {"two", "three"}},
      {"one\ntwo\n", 8, {"one", "two"}},
      {"  \n\t\n", 8, {}},
      {"", 1, {}},
      {" keep  \nlast", 2, {" keep  ", "last"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lastLines(c.text, c.n), c.want) << c.text;

  testing::TempDir dir;
  dir.Write("up.log", "1\n2\n3\n");
  EXPECT_EQ(tail(dir.path() / "up.log", 2), (std::vector<std::string>{"2", "3"}));
  // A missing file gives no lines rather than an error.
  EXPECT_TRUE(tail(dir.path() / "missing.log", 2).empty());
}

}  // namespace
}  // namespace vantle::cli
