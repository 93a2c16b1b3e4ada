// The X11 back end's own calls, shared by its files (x11/backend.cpp gathers
// them into kX11Backend): placement (x11/placement.cpp) and the window
// requests it is made of (x11/backend.cpp).
#pragma once

#include "platform/linux/layer.h"

namespace layer {

void X11Place(Window& window, const RECT& target, bool fullScreen);
void X11ApplyFrame(Window& window);
void X11PlaceDueFrames();
void X11Map(Window& window);
void X11Minimise(Window& window);
void X11Restore(Window& window);
// A window the program has full screen that the window manager took out of
// it is put back, its new size queued (see x11/placement.cpp).
void X11KeepFullScreen(Window& window);

// Maps the window raised and waits, until the Ticks time `end`, for the
// server to have it mapped (without a window manager it takes the keyboard
// focus too, as nobody else hands it over).
void X11Show(Window& window, uint64_t end);
// Asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
void X11Activate(Window& window);
// WM_NORMAL_HINTS: a fixed size of width by height, or (for full screen) no
// limits.
void X11SetFixedSize(Window& window, int width, int height, bool fixed);
// Asks the window manager for the window's band (_NET_WM_STATE_ABOVE or not).
void X11AskTopmost(Window& window);
// Asks the window manager for decorations or none (_MOTIF_WM_HINTS).
void X11SetDecorations(Window& window, bool decorated);
// Asks the window manager for the full-screen state or out of it
// (_NET_WM_STATE), or, unmapped, sets the state it will find at the map.
void X11SetFullScreen(Window& window, bool fullScreen);
// The frame the window manager announced around the window
// (_NET_FRAME_EXTENTS), as last read; 0 without one.
Frame X11Borders(const Window& window);

}  // namespace layer
