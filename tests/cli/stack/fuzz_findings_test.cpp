// Inputs the fuzz targets found breaking something, kept so that the fault
// stays fixed. Each row is the smallest form of what broke.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/stack/services.h"
#include "engine/detect.h"
#include "support/engines.h"
#include "support/fake_runner.h"
#include "text/json.h"

namespace vantle::cli {
namespace {

using ::testing::HasSubstr;
using testing::Answer;
using testing::FakeRunner;

// Engines answer in any bytes. compose's list is JSON, whose reader refuses
// invalid UTF-8 with a message; Podman's one-line description is not, and
// what Vantle prints of it as JSON must still be valid UTF-8, with U+FFFD
// for each byte that was not.
TEST(FuzzFindings, InvalidUTF8FromTheEngine) {
  const std::vector<std::string> bad = {"\xff", "os\xc3", "\xc3\x28", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const std::string& text : bad) {
    auto services = parsePS(R"({"Service":")" + text + R"(","State":"running","Health":"","ExitCode":0})");
    ASSERT_FALSE(services) << text;
    EXPECT_EQ(services.error().message(), "cannot read compose's list of containers: a line is not JSON");

    FakeRunner runner;
    runner.Install("podman");
    runner.On(testing::kPodmanInfo, Answer(text + "|amd64|6.9.7|5.2.1|false|false|/run/podman.sock\n"));
    runner.On("podman compose version", Answer("Docker Compose version v2.26.1\n"));
    engine::Info info =
        engine::DetectChoice(engine::Context::Background(), runner, "podman", [](std::string_view) { return true; });
    ASSERT_TRUE(info.Running) << text;
    std::string printed;
    ASSERT_NO_THROW(printed = text::EncodeJSON(engine::ToJSON(info), text::HtmlEscape::kOn)) << text;
    EXPECT_THAT(printed, HasSubstr("\xef\xbf\xbd")) << text;
    EXPECT_FALSE(nlohmann::json::parse(printed, nullptr, false).is_discarded()) << printed;
  }
}

}  // namespace
}  // namespace vantle::cli
