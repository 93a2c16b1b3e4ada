// The X11 back end's own calls, shared by its files (x11/backend.cpp gathers
// them into kX11Backend). Placement is x11/placement.cpp's; the questions to
// the X server are x11/server.h's.
#pragma once

#include "platform/linux/layer.h"

namespace layer {

void X11Place(Window& window, const RECT& target, bool fullScreen);
void X11ApplyFrame(Window& window);
void X11PlaceDueFrames();
void X11Map(Window& window);
void X11Minimise(Window& window);
void X11Restore(Window& window);

// True when a window manager runs on the display of the layer's windows.
bool HasWindowManager();

}  // namespace layer
