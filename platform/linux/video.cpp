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
// (Wayland is tried after X11 only when WAYLAND_DISPLAY is set, and not on a
// compositor that SDL 2.26 would crash on: see wayland.cpp), and more than one
// start of SDL's video per process after a failure.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/linux/layer.h"
#include "platform/linux/x11.h"

namespace layer {
namespace {

bool videoStarted = false;
bool videoFailed = false;

// The X event SDL handed on last, if it was a key press or release.
struct XKey {
  bool last = false;
  unsigned long window = 0;
  bool alt = false;
} xKey;

// SDL hands on each X event it takes off the connection (SDL 2.26 does so in
// X11_DispatchEvent once SDL_SYSWMEVENT is enabled), just before the events
// it makes of it: the layer looks at them for a change of window manager and
// for its answers to a placement, and keeps them out of the queue.
//
// It also keeps out the key events that SDL 2.26 makes up itself: when the
// window loses the keyboard focus it releases every key held
// (SDL_ResetKeyboard), and when it gets it back it presses again each key
// still held (X11_ReconcileKeyboardState). Windows sends no key message for
// either, and a key held while the window manager takes the focus away for a
// moment (mutter does, as it re-frames a window whose decorations change)
// would come back as one more press: Alt+Return held through a full-screen
// switch would switch again. A key event passes only right after the X key
// event it comes from. (Left out: the release of a key held through a focus
// change, which SDL, having released it already, does not report.)
//
// In between, until SDL takes the focus back, SDL may name no window for a
// key, and has released Alt in its own idea of the keys; yet the server
// delivers the key to the window, which has the focus again. Such a key is
// given the window of the X event, and Alt where the X event has it held, so
// that Alt+Return held through the switch switches on each repeat.
int NoteSystemEvent(void* /*unused*/, SDL_Event* event) {
  if (event->type == SDL_SYSWMEVENT) {
    if (event->syswm.msg != nullptr) {
      X11NoteEvent(*event->syswm.msg);
      xKey.last = X11KeyTarget(*event->syswm.msg, xKey.window, xKey.alt);
    }
    return 0;
  }
  if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return 1;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || SDL_strcmp(driver, "x11") != 0) return 1;
  if (!xKey.last) return 0;
  if (event->key.windowID == 0) {
    if (const Window* window = FindByX11Window(xKey.window); window != nullptr) {
      event->key.windowID = SDL_GetWindowID(window->sdl);
    }
  }
  if (xKey.alt && (event->key.keysym.mod & KMOD_ALT) == 0) {
    event->key.keysym.mod = static_cast<Uint16>(event->key.keysym.mod | KMOD_LALT);
  }
  return 1;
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
