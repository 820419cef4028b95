/*
 * Turns the sign_in setting into environment variables for the app, a list of problems and a note
 * for the user. "cas" depends on ServerName, from which the service URL is built, and "fake" on
 * FakeUser and Environment. The variables and the note take the URL and user name from the same
 * two helpers, so they agree.
 */
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/config.h"
#include "config/domains.h"
#include "text/fields.h"

namespace vantle::config {

std::string Config::FakeUsername() const { return FakeUser.empty() ? "jdoe" : FakeUser; }

std::string Config::CASServiceURL() const { return fmt::format("https://{}/login", ServerName); }

// An unknown sign_in yields no variables, just as "none" does; validateSignIn is what reports it.
std::vector<EnvVar> Config::SignInEnv() const {
  if (SignIn == "cas") return {{"KIVRAN_DRIVER", "cas"}, {"KIVRAN_CAS_SERVICE_URL", CASServiceURL()}};
  if (SignIn == "fake") return {{"KIVRAN_DRIVER", "fake"}, {"KIVRAN_FAKE_USERNAME", FakeUsername()}};
  return {};
}

std::vector<std::string> Config::validateSignIn() const {
  static const RE2 user_pattern("[A-Za-z0-9._@-]{1,64}");
  std::vector<std::string> problems;
  if (SignIn == "cas") {
    std::string host = text::Lower(ServerName);
    // The dot makes the suffix begin at a label, so a host that merely ends in the same letters is
    // refused while the domain itself and its subdomains pass.
    std::string suffix = fmt::format(".{}", kSignInDomain);
    if (host != kSignInDomain && !host.ends_with(suffix)) {
      problems.push_back(fmt::format(
          "sign_in \"cas\" needs server_name on {} (CAS sends the ticket back to "
          "https://<server_name>/login, and only to names it knows), for example \"{}.{}\" pointed "
          "at 127.0.0.1 in your hosts file",
          kSignInDomain, Name, kProductionDomain));
    }
  } else if (SignIn == "fake") {
    // KIVRAN's fake driver checks the environment name itself and stops the
    // app from booting outside these.
    static constexpr std::array<std::string_view, 5> kAccepted{"local", "development", "dev",
                                                               "testing", "test"};
    // Case and surrounding blanks do not matter: " Dev " becomes "dev" and is accepted.
    std::string environment = text::Lower(text::TrimSpace(Environment));
    bool accepted = false;
    for (std::string_view name : kAccepted) accepted = accepted || environment == name;
    if (!accepted) {
      problems.push_back(
          "sign_in \"fake\" needs environment local, development, dev, testing or test (KIVRAN's "
          "fake driver refuses to boot anywhere else)");
    }
  } else if (SignIn != "none") {
    problems.push_back("sign_in must be \"none\", \"fake\" or \"cas\"");
  }
  // Checked whatever sign_in says. An empty name passes because FakeUsername puts "jdoe" in its
  // place.
  if (!FakeUser.empty() && !RE2::FullMatch(FakeUser, user_pattern)) {
    problems.push_back("fake_user must be a user name such as \"jdoe\" (letters, digits, . _ @ -)");
  }
  return problems;
}

std::string Config::SignInNote() const {
  if (SignIn == "cas") {
    return fmt::format(
        "KIVRAN's cas driver; CAS sends you back to {}. Vantle serves plain HTTP, so put HTTPS for {} "
        "in front of it",
        CASServiceURL(), ServerName);
  }
  if (SignIn == "fake") {
    return fmt::format("KIVRAN's fake driver, signed in as {} (KIVRAN_DRIVER=fake, in .vantle/app.env)",
                       FakeUsername());
  }
  return "none from Vantle; the app's own settings decide";
}

}  // namespace vantle::config
