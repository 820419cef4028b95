// How long one render of the .vantle folder takes, with everything on.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "config/config.h"
#include "stack/render.h"

namespace {

void BM_Render(benchmark::State& state) {
  // mkdtemp overwrites the six X's in place, so the pattern lives in a writable string, and dir
  // holds the real folder name from then on.
  std::string dir = (std::filesystem::temp_directory_path() / "vantle-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  vantle::config::Config c;
  c.Name = "shop";
  c.Database.MySQL = true;
  c.SignIn = "fake";
  c.Writable = {"storage", "bootstrap/cache"};
  c.Cron = {{"schedule", "* * * * *", "php artisan schedule:run"}};
  c.ConfigFiles = {{"config/app.ini", {"db.host"}}};
  c.BuildScript = "build.sh";
  // This has to run before c.Image is read below, since the image is not set by hand here and
  // choices.BaseImage copies whatever it holds at that moment.
  c.ApplyDefaults();
  vantle::stack::RenderChoices choices;
  choices.BaseImage = c.Image;
  choices.VantleVersion = "0.1.0";
  for (auto _ : state) {
    auto rendered = vantle::stack::Render(dir, c, choices);
    if (!rendered) state.SkipWithError(rendered.error().message().c_str());
  }
  // Removal comes after the loop, so its cost stays out of the measured time.
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Render)->Unit(benchmark::kMillisecond);

}  // namespace
