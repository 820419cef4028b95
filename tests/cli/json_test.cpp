/*
 * Fixes the exact bytes writeJSON prints and the exit codes it gives: a working writer gets
 * indented JSON and 0, a failing one leads to a message on standard error and 2.
 */
#include <gtest/gtest.h>

#include "support/test_app.h"

namespace vantle::cli {
namespace {

class FailingWriter : public io::Writer {
 public:
  Status Write(std::string_view) override { return Fail("write /dev/full: no space left on device"); }
};

TEST(WriteJSON, EscapesHtmlAndWritesNull) {
  testing::TestApp t;
  // ordered_json keeps keys as they were inserted, so zeta must come out before alpha; a type that
  // sorts its keys would fail the comparison.
  nlohmann::ordered_json doc;
  doc["zeta"] = "<a href=\"x\">&amp;</a>";
  doc["alpha"] = nullptr;
  doc["list"] = nlohmann::ordered_json::array();
  doc["nested"] = {{"b", 1}, {"a", true}};
  // U+2028 must come out as an escape, not as raw bytes.
  doc["line"] = "sep\u2028x";
  EXPECT_EQ(t.app.writeJSON(doc), 0);
  EXPECT_EQ(t.out.str(),
            "{\n"
            "  \"zeta\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026amp;\\u003c/a\\u003e\",\n"
            "  \"alpha\": null,\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"line\": \"sep\\u2028x\"\n"
            "}\n");
}

TEST(WriteJSON, WriterFailureIsExitTwo) {
  testing::TestApp t;
  FailingWriter failing;
  t.app.Stdout = &failing;
  EXPECT_EQ(t.app.writeJSON(nlohmann::ordered_json{{"a", 1}}), 2);
  EXPECT_EQ(t.err.str(), "vantle: cannot write JSON: write /dev/full: no space left on device\n");
}

}  // namespace
}  // namespace vantle::cli
