// OpenGL on X11 through GLX (x11/glx.cpp): the layer's one pixel format as a
// GLX visual, and the contexts.
#pragma once

#include "platform/linux/layer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace layer {

// The visual of the layer's pixel format (double-buffered RGBA, at least 8
// bits a colour and 16 depth bits), or null with why (no GLX on the display,
// no such visual): asked once.
XVisualInfo* X11GlVisual(std::string& why);

void* X11CreateContext(Window& window, std::string& error);
void X11DeleteContext(void* context);
bool X11MakeCurrent(Window* window, void* context, std::string& error);
void* X11CurrentContext();
void X11SwapBuffers(Window& window);
// Frees the visual, once every context is gone.
void X11ForgetGl();

}  // namespace layer
