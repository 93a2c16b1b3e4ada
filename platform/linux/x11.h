// Direct questions to the X server about an SDL window, for what SDL does not
// tell reliably: where the window really is right now, and whether a window
// manager runs. Kept apart from the Windows declarations, whose names clash
// with Xlib's macros.
#pragma once

#include <SDL2/SDL.h>

namespace layer {

// The drawing area of the window in root coordinates, as the server has it
// now. False when the window is not on an X11 display.
bool X11ClientGeometry(SDL_Window* window, int& x, int& y, int& width, int& height);

// True when an EWMH window manager runs on the window's display.
bool X11HasWindowManager(SDL_Window* window);

}  // namespace layer
