// What the SDL back end (wayland/) keeps: its part of the layer's state and
// of each window. Free of SDL's and the Windows declarations.
#pragma once

#include <signal.h>

namespace layer {

struct SdlWindow {
  void* window = nullptr;  // the SDL_Window
  bool decorated = true;   // what SDL believes the window has
};

struct SdlState {
  // wayland/sdl.cpp: the handler SIGSEGV had before SDL's video start-up.
  struct sigaction previousSegv {};
  // wayland/placement.cpp: the layer's syncs, by number (see
  // AwaitCompositor).
  unsigned long syncsAsked = 0;
  unsigned long syncsAnswered = 0;
};

}  // namespace layer
