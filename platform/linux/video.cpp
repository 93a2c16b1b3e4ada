// Video start-up and shut-down of the Linux layer, over SDL2.
//
// Provides the start of SDL's video on the first call that needs a display
// (with the hints that keep SDL from acting on its own: no signal handlers, no
// minimising on focus loss, no quit when the last window closes), the one
// pixel format the layer offers, asked of SDL before any window exists, the
// question whether a window manager runs (with the X events that tell of a
// change passed on to x11.cpp), and the release of everything SDL holds when
// the program's WinMain has returned.
//
// Left out: video drivers other than X11 unless SDL_VIDEODRIVER asks for one
// (Wayland is tried after X11 only when WAYLAND_DISPLAY is set), and more than
// one start of SDL's video per process after a failure.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/linux/layer.h"
#include "platform/linux/x11.h"

namespace layer {
namespace {

bool videoStarted = false;
bool videoFailed = false;

// SDL hands on each X event it takes off the connection (SDL 2.26 does so in
// X11_DispatchEvent once SDL_SYSWMEVENT is enabled): the layer looks at them
// for a change of window manager and keeps them out of the queue.
int NoteSystemEvent(void* /*unused*/, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT) return 1;
  if (event->syswm.msg != nullptr) X11NoteEvent(*event->syswm.msg);
  return 0;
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
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", SDL_GetError());
    videoFailed = true;
    return false;
  }
  X11InstallErrorHandler();
  SDL_SetEventFilter(NoteSystemEvent, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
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
  X11ForgetDisplays();
  if (videoStarted) SDL_Quit();
  videoStarted = false;
}

bool HasWindowManager() {
  SDL_Window* any = AnySdlWindow();
  return any != nullptr && X11HasWindowManager(any);
}

}  // namespace layer
