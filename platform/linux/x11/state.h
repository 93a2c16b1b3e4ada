// What the X11 back end keeps between calls: its part of the layer's state
// (layer.h's State::x11). Free of the Windows declarations, so that the files
// that speak to Xlib (x11/server.cpp) can hold it too.
#pragma once

#include <SDL2/SDL.h>

#include <vector>

struct _XDisplay;  // Xlib's Display

namespace layer {

struct X11State {
  // x11/server.cpp. X resource ids (windows, atoms) are Xlib's unsigned long.
  int frameLookups = 0;                  // X11SdlFrameLookups alive
  unsigned long readingCheckWindow = 0;  // a window manager's check window being read
  // What the layer knows of the window manager on one display (see
  // X11HasWindowManager).
  struct WindowManagerCheck {
    _XDisplay* display = nullptr;
    unsigned long atom = 0;  // _NET_SUPPORTING_WM_CHECK
    bool known = false;
    bool present = false;
    unsigned long checkWindow = 0;  // the window the root named at the check
  };
  std::vector<WindowManagerCheck> checks;
  // The latest ConfigureNotify of each window, for X11Answered.
  struct Answer {
    _XDisplay* display = nullptr;
    unsigned long window = 0;
    unsigned long serial = 0;
    Uint64 ticks = 0;
  };
  std::vector<Answer> answers;

  // x11/backend.cpp: the X event SDL handed on last, if it was a key press
  // or release.
  struct Key {
    bool last = false;
    unsigned long window = 0;
    bool alt = false;
  } key;
};

// The layer's state's X11 part, for the files that cannot see layer.h.
X11State& X11();

}  // namespace layer
