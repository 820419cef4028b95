#pragma once

#include "config/config.h"
#include "stack/tmpl_data.h"

namespace vantle::stack {

// A small app's settings with defaults applied.
inline config::Config SampleConfig() {
  config::Config c;
  c.Name = "shop";
  c.ApplyDefaults();
  return c;
}

inline RenderChoices SampleChoices(const config::Config& c) {
  RenderChoices choices;
  choices.BaseImage = c.Image;
  choices.VantleVersion = "0.1.0";
  return choices;
}

}  // namespace vantle::stack
