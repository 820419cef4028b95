// HTTPS through WinHTTP against a local server of scripts/windows-test.sh,
// whose CA that script adds to the Wine prefix's trusted roots.

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "support/wine.h"

namespace vantle::http {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

TEST(WindowsHttps, TrustsWhatTheCertificateStoreTrusts) {
  const std::string url = variable("VANTLE_TEST_HTTPS_TRUSTED");
  ASSERT_FALSE(url.empty()) << "scripts/windows-test.sh starts the server and sets VANTLE_TEST_HTTPS_TRUSTED";
  HostClient client;
  Request request;
  request.URL = url;
  request.OriginHeaders = {"PRIVATE-TOKEN: secret"};
  auto answer = client.Do(request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, "secure\n");
}

TEST(WindowsHttps, RefusesACertificateTheStoreDoesNotTrust) {
  const std::string url = variable("VANTLE_TEST_HTTPS_UNTRUSTED");
  ASSERT_FALSE(url.empty()) << "scripts/windows-test.sh starts the server and sets VANTLE_TEST_HTTPS_UNTRUSTED";
  HostClient client;
  Request request;
  request.URL = url;
  auto answer = client.Do(request);
  ASSERT_FALSE(answer);
  // Wine reports every failed handshake as a failed channel, whatever failed.
  const std::string want = testing::UnderWine() ? "cannot reach " + url + ": a secure connection could not be set up"
                                                : "the certificate of localhost does not verify: ";
  EXPECT_THAT(answer.error().message(), ::testing::StartsWith(want));
}

}  // namespace
}  // namespace vantle::http
