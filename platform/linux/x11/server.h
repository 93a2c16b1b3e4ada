// The X11 back end's connection to the X server (x11/server.cpp): the display
// and its atoms, the primary monitor, the window manager's presence, X errors,
// window properties, the wait on the connection and the events it delivers.
// Placement is x11/placement.cpp's, OpenGL x11/glx.cpp's, windows
// x11/backend.cpp's.
#pragma once

// The Windows declarations first: Xlib's macros (Status, Bool) would
// otherwise rename theirs.
#include "platform/linux/layer.h"

#include <X11/Xlib.h>

#include <string>

namespace layer {

// The connection, once open (X11Connect), and one of its atoms.
Display* X11Display();
Atom X11AtomOf(X11Atom atom);

// Opens the display named by DISPLAY, interns the atoms, reads the primary
// monitor and installs the error handler; false, with why, when no display
// opens. X11Disconnect closes it and forgets what was known of it.
bool X11Connect(std::string& reason);
void X11Disconnect();

// True when an EWMH window manager runs: the root window's
// _NET_SUPPORTING_WM_CHECK names a window whose own _NET_SUPPORTING_WM_CHECK
// names that window again. The answer is kept until the root's property
// changes or the check window is destroyed (both heard as events).
bool HasWindowManager();
// Whether the window manager lists `atom` in _NET_SUPPORTED.
bool X11Supported(Atom atom);

// One window property of 32-bit items of `type`: up to `count` of them into
// `values`, their number returned (0 when the window has none).
int X11ReadProperty(::Window window, Atom property, Atom type, long* values, int count);

// A client message to the root window, as EWMH asks of requests to the window
// manager.
void X11SendToWindowManager(::Window window, Atom type, long a, long b = 0, long c = 0, long d = 0);

// The drawing area of the window in root coordinates as the server has it
// now; false when it cannot be asked.
bool X11ClientGeometry(const Window& window, int& x, int& y, int& width, int& height);

// Whether the server shows the window now (it and every ancestor mapped).
bool X11Viewable(const Window& window);

// A mark of what has been asked so far: the serial number of the next
// request on the connection.
unsigned long X11RequestMark();
// Whether a ConfigureNotify of the window (the server's, or the window
// manager's synthetic one) has arrived since `mark`; `lastTicks` is when the
// latest one came.
bool X11Answered(const Window& window, unsigned long mark, uint64_t& lastTicks);

// Takes every event the connection holds and hands it on (messages.cpp's
// On... calls), and the wait for more (poll on the connection: no processor
// time).
void X11PumpEvents(bool settling);
void X11WaitForEvents(int timeoutMs);

// Catch the X errors of the layer's OpenGL calls, as GLX programs do around
// theirs: X11BeginGlCalls has the requests made so far answered (XSync), so
// that their errors stay out, and puts in a handler that takes every error;
// X11EndGlCalls waits for the answers to the calls' requests, puts back the
// handler before and returns the first error caught ("BadValue (integer
// parameter out of range for operation) in request 150.3"), or empty. They
// nest, each taking the errors while it is the innermost.
void X11BeginGlCalls();
std::string X11EndGlCalls();

// The window of the layer that is that X window, live, or null.
Window* X11FindWindow(::Window xwindow);

}  // namespace layer
