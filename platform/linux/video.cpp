// Start-up and shut-down of the Linux layer's display: the layer's state, the
// choice of back end and its start on the first call that needs a display,
// the SDL back end's module, and the release of everything once the
// program's WinMain has returned.
//
// The back end: X11 (over Xlib and GLX, linked in) where an X display is set
// (DISPLAY) or SDL_VIDEODRIVER asks for x11; SDL's video (its module, which
// brings in SDL) for Wayland without an X display and for any other driver
// SDL_VIDEODRIVER names; with both, X11 first and Wayland where X11 cannot
// start. Left out: more than one start per process after a failure.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/layer.h"

#ifndef LAYER_MODULE_FROM_BINDIR
#define LAYER_MODULE_FROM_BINDIR "../lib/opengl_gdiplus"
#endif

namespace layer {
namespace {

constexpr char kSdlModule[] = "opengl_gdiplus_sdl.so";

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether SDL's video is asked for by name (any driver but x11).
bool SdlDriverNamed() {
  const char* chosen = std::getenv("SDL_VIDEODRIVER");
  return chosen != nullptr && *chosen != '\0' && std::strcmp(chosen, "x11") != 0;
}

bool UsesX11First() { return !SdlDriverNamed() && (Set("DISPLAY") || !Set("WAYLAND_DISPLAY")); }

// The folder of the running program.
std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  std::string folder(path, static_cast<std::size_t>(length));
  return folder.substr(0, folder.rfind('/'));
}

using Entry = const Backend* (*)();

const Backend* LoadSdlModule(std::string& reason) {
  // Linked in (the tests of the SDL back end), or its module: where it was
  // installed beside the program, or beside the program in its build.
  if (auto entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "layer_sdl_backend")); entry != nullptr) {
    return entry();
  }
  const std::string folder = ProgramFolder();
  const std::string candidates[] = {folder + "/" LAYER_MODULE_FROM_BINDIR "/" + kSdlModule, folder + "/" + kSdlModule};
  reason = "the SDL back end's module (" + std::string(kSdlModule) + ") is not installed";
  for (const std::string& path : candidates) {
    if (path.empty() || access(path.c_str(), R_OK) != 0) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* said = dlerror();
      reason = said != nullptr ? said : "cannot load " + path;
      return nullptr;
    }
    auto entry = reinterpret_cast<Entry>(dlsym(module, "layer_sdl_backend"));
    if (entry == nullptr) {
      dlclose(module);
      reason = path + " is not the SDL back end";
      return nullptr;
    }
    state.sdlModule = module;
    return entry();
  }
  return nullptr;
}

}  // namespace

State state;

uint64_t Ticks() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

const Backend* SdlBackend(std::string& reason) {
  if (state.sdlBackend == nullptr) state.sdlBackend = LoadSdlModule(reason);
  return state.sdlBackend;
}

const Backend& ChosenBackend() {
  if (state.backend != nullptr) return *state.backend;
  if (UsesX11First()) return kX11Backend;
  std::string reason;
  const Backend* sdl = SdlBackend(reason);
  static const Backend none;
  return sdl != nullptr ? *sdl : none;
}

bool EnsureVideo() {
  if (state.videoStarted) return true;
  if (state.videoFailed) return false;
  std::string reason;
  const Backend* chosen = nullptr;
  if (UsesX11First()) {
    if (kX11Backend.start(reason)) chosen = &kX11Backend;
  }
  if (chosen == nullptr && (SdlDriverNamed() || Set("WAYLAND_DISPLAY"))) {
    std::string why;
    const Backend* sdl = SdlBackend(why);
    if (sdl != nullptr && sdl->start(why)) {
      chosen = sdl;
    } else {
      reason = why;
    }
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", reason.c_str());
    state.videoFailed = true;
    return false;
  }
  Ticks();
  state.backend = chosen;
  state.videoStarted = true;
  return true;
}

void ShutDown() {
  if (state.videoStarted) {
    DeleteAllContexts();
    ReleaseAllWindows();
    state.backend->stop();
  }
  state.backend = nullptr;
  state.videoStarted = false;
  // The module stays loaded: libraries it brought in may have registered
  // handlers that run at the process's exit.
}

const Backend& CurrentBackend() { return *state.backend; }

}  // namespace layer
