// The layer's workarounds for faults of the libraries beneath it. Each is
// tagged in its comment, Workaround(LIBRARY VERSION, FUNCTION), and has a row
// in WORKAROUNDS.md. Those that SDL has since fixed are skipped on an SDL
// that has the fix, as it runs (SDL_GetVersion: the library loaded, not the
// headers built against).
#pragma once

#include <SDL2/SDL.h>

namespace layer {

struct SdlRelease {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

// Workaround(SDL 2.26, Wayland_InitMouse): fixed in 2.30.0 (SDL PR 8902).
constexpr SdlRelease kSdlStartsWithoutASeat{2, 30, 0};
// Workaround(SDL 2.26, keyboard_handle_modifiers): fixed in 2.30.1 (SDL PR 9023).
constexpr SdlRelease kSdlWaitsForTheKeymap{2, 30, 1};

// Whether `running` comes before `fixed`.
constexpr bool Before(const SDL_version& running, const SdlRelease& fixed) {
  if (running.major != fixed.major) return running.major < fixed.major;
  if (running.minor != fixed.minor) return running.minor < fixed.minor;
  return running.patch < fixed.patch;
}

// Whether the SDL this process runs on lacks a fix, so that the layer's
// workaround for it is needed.
inline bool SdlLacks(const SdlRelease& fixed) {
  SDL_version running;
  SDL_GetVersion(&running);
  return Before(running, fixed);
}

}  // namespace layer
