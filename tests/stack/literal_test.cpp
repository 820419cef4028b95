/*
 * Fixes the exact text that settings turn into: quoted strings for compose and for JSON, the
 * health check's test list, and the names and arguments handed to the engine. The first two tests
 * run tables of input and expected output; the last two fill a Config and call the name helpers on
 * it.
 */
#include "stack/literal.h"

#include <gtest/gtest.h>

#include "stack/names.h"

namespace vantle::stack {
namespace {

// Compose reads $ as the start of a variable, so q doubles each one while json leaves it alone:
// the three in pa$$word$ become six. Both replace a byte that is not valid UTF-8 with U+FFFD, the
// bytes ef bf bd.
TEST(Literal, QuoteForComposeAndJson) {
  struct Case {
    std::string in, q, json;
  } cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"pa$$word$", R"("pa$$$$word$$")", R"("pa$$word$")"},
      {"a&b<c>", R"("a\u0026b\u003cc\u003e")", R"("a\u0026b\u003cc\u003e")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")", R"("say \"hi\"\\")"},
      {"line\nnext\ttab\x01", R"("line\nnext\ttab\u0001")", R"("line\nnext\ttab\u0001")"},
      {"sep\u2028", R"("sep\u2028")", R"("sep\u2028")"},
      {"bad\xff", "\"bad\xef\xbf\xbd\"", "\"bad\xef\xbf\xbd\""},
      {"caf\u00e9", "\"caf\u00e9\"", "\"caf\u00e9\""},
      // What YAML refuses in a file (DEL, C1 controls, U+FFFE, U+FFFF) or
      // folds inside quotes (NEL) is escaped for compose; JSON keeps them.
      {"UTC\x7f", R"("UTC\u007f")", "\"UTC\x7f\""},
      {"a\u0085b\u009fc\u00a0", "\"a\\u0085b\\u009fc\u00a0\"", "\"a\u0085b\u009fc\u00a0\""},
      {"x\xef\xbf\xbe\xef\xbf\xbfy\ufffd", "\"x\\ufffe\\uffffy\ufffd\"", "\"x\xef\xbf\xbe\xef\xbf\xbfy\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q(c.in), c.q) << c.in;
    EXPECT_EQ(json(c.in), c.json) << c.in;
  }
}

// The exec form is used only when the whole text is a JSON array of strings with at least one
// item. An empty array, a number among the items or trailing text makes it a shell command, quoted
// as it stands.
TEST(HealthTest, ShellAndExecForms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"php health.php", R"(["CMD-SHELL", "php health.php"])"},
      {R"(["curl", "-f", "http://127.0.0.1/health"])", R"(["CMD", "curl", "-f", "http://127.0.0.1/health"])"},
      {R"([])", R"(["CMD-SHELL", "[]"])"},
      {R"(["curl", 1])", R"(["CMD-SHELL", "[\"curl\", 1]"])"},
      {R"([ "x" ] trailing)", R"(["CMD-SHELL", "[ \"x\" ] trailing"])"},
      {"[ -f /tmp/ok ]", R"(["CMD-SHELL", "[ -f /tmp/ok ]"])"},
      {"test $HOME", R"(["CMD-SHELL", "test $$HOME"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(healthTest(c.in), c.want) << c.in;
}

TEST(Names, FromSettings) {
  config::Config c;
  c.Name = "shop";
  c.HealthCheck = "  \tphp health.php \n";
  EXPECT_EQ(Project(c), "vantle-shop");
  EXPECT_EQ(AppImage(c), "vantle-local/shop:app");
  EXPECT_EQ(FallbackTag("8.5"), "vantle-local/php-fallback:8.5");
  EXPECT_EQ(ComposeArgs(c, {"ps", "--format", "json"}),
            (std::vector<std::string>{"-f", ".vantle/compose.yaml", "-p", "vantle-shop", "ps", "--format", "json"}));
  EXPECT_EQ(HealthCheck(c), "php health.php");
  // A setting of blanks alone counts as unset once trimmed, so the built-in PHP probe is used; it
  // exits 0 unless the request returns false.
  c.HealthCheck = " ";
  EXPECT_EQ(HealthCheck(c), "php -r \"exit(@file_get_contents('http://127.0.0.1/') === false ? 1 : 0);\"");
}

TEST(Names, AppEnvWhenVariablesExist) {
  struct Case {
    bool mysql;
    std::string sign_in;
    bool want;
  } cases[] = {
      {false, "none", false}, {true, "none", true}, {false, "cas", true},
      {false, "fake", true},  {false, "CAS", false},
  };
  // Either setting is enough by itself, and the sign-in name is matched by case, so "CAS" does not
  // count.
  for (const auto& c : cases) {
    config::Config conf;
    conf.Database.MySQL = c.mysql;
    conf.SignIn = c.sign_in;
    EXPECT_EQ(AppEnv(conf), c.want) << c.sign_in;
  }
}

}  // namespace
}  // namespace vantle::stack
