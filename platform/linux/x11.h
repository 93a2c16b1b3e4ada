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

// Blocks until the window's X connection has input or `timeoutMs` passes
// (-1: no limit), without polling. False when the window is not on X11.
bool X11WaitForInput(SDL_Window* window, int timeoutMs);

// Makes X errors about windows that no longer exist harmless (they are
// reported later than they happen, when a window manager has destroyed its
// frame just before SDL asked about it); every other error goes to the
// handler that was there before. Xlib's own handler ends the process.
void X11ToleratesVanishedWindows();

// True when an EWMH window manager runs on the window's display.
bool X11HasWindowManager(SDL_Window* window);

// Asks the window manager what frame it will put around the window, not yet
// mapped (_NET_REQUEST_FRAME_EXTENTS), and waits up to `timeoutMs` for the
// answer. False when there is no answer.
bool X11RequestFrameExtents(SDL_Window* window, int timeoutMs, int& top, int& left, int& bottom, int& right);

}  // namespace layer
