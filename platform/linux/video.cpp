// Video start-up and shut-down of the Linux layer, over SDL2.
//
// Provides the start of SDL's video on the first call that needs a display
// (with the hints that keep SDL from acting on its own: no signal handlers, no
// minimising on focus loss, no quit when the last window closes), the one
// pixel format the layer offers, asked of SDL before any window exists, the
// choice of the back end after the driver SDL took, and the release of
// everything SDL holds when the program's WinMain has returned.
//
// Left out: video drivers other than X11 unless SDL_VIDEODRIVER asks for one
// (Wayland is tried after X11 only when WAYLAND_DISPLAY is set, and not on a
// compositor that SDL 2.26 would crash on: see wayland/guards.cpp), and more
// than one start of SDL's video per process after a failure.
#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/layer.h"

namespace layer {
namespace {

bool videoStarted = false;
bool videoFailed = false;
const Backend* backend = nullptr;

struct sigaction previousSegv {};

// A crash inside SDL's video start-up says so on standard error before the
// process ends as it would have (the previous handler, or the default one,
// takes the repeated fault).
void NoteCrash(int /*signal*/) {
  static const char text[] = "opengl_gdiplus: SDL's video start-up crashed (SIGSEGV)\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
  sigaction(SIGSEGV, &previousSegv, nullptr);
}

}  // namespace

bool EnsureVideo() {
  if (videoStarted) return true;
  if (videoFailed) return false;
  // The program handles its own focus loss and ends only through its window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Only a real display will do; SDL would otherwise fall back to a driver
  // without one. SDL_VIDEODRIVER, when set, still chooses.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") != nullptr ? "x11,wayland" : "x11");
  }
  if (const char* reason = nullptr; !WaylandCanStart(reason)) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", reason);
    videoFailed = true;
    return false;
  }
  if (StartSdlVideo() != 0) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", SDL_GetError());
    videoFailed = true;
    return false;
  }
  // Any driver but X11 (Wayland, or another that SDL_VIDEODRIVER names) lets
  // a client neither place its windows nor learn where they are.
  backend = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0 ? &kX11Backend : &kWaylandBackend;
  backend->start();
  // The one pixel format the layer offers: double-buffered RGBA with at least
  // 8 bits a colour and 16 depth bits, on a compatibility context. X11 fixes
  // it when the window is created, so it is asked for here.
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  videoStarted = true;
  return true;
}

void ShutDown() {
  DeleteAllContexts();
  ReleaseAllWindows();
  if (backend != nullptr) backend->stop();
  backend = nullptr;
  if (videoStarted) SDL_Quit();
  videoStarted = false;
}

const Backend& CurrentBackend() { return *backend; }

int StartSdlVideo() {
  struct sigaction note {};
  note.sa_handler = NoteCrash;
  sigemptyset(&note.sa_mask);
  note.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGSEGV, &note, &previousSegv);
  const int result = SDL_Init(SDL_INIT_VIDEO);
  sigaction(SIGSEGV, &previousSegv, nullptr);
  return result;
}

}  // namespace layer
