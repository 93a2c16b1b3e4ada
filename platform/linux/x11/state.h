// What the X11 back end keeps between calls: its part of the layer's state
// (State::x11) and of each window (Window::x11). Free of Xlib's and the
// Windows declarations: X resource ids are Xlib's unsigned long, its
// structures are held by pointer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/x11/warm.h"

namespace layer {

// The atoms the back end uses, interned in one request (x11/server.cpp's
// kAtomNames, in this order).
enum X11Atom {
  kWmProtocols,
  kWmDeleteWindow,
  kWmState,
  kNetWmPing,
  kNetWmPid,
  kNetWmName,
  kUtf8String,
  kNetWmState,
  kNetWmStateFullscreen,
  kNetWmStateAbove,
  kNetWmStateHidden,
  kNetActiveWindow,
  kNetFrameExtents,
  kNetRequestFrameExtents,
  kNetSupported,
  kNetSupportingWmCheck,
  kMotifWmHints,
  kNetWmBypassCompositor,
  kAtomCount
};

struct X11Window {
  unsigned long xid = 0;                      // the X window
  unsigned long colormap = 0;                 // made for its visual
  bool decorationsAsked = true;               // what _MOTIF_WM_HINTS last asked for
  bool focused = false;                       // FocusIn seen, not yet FocusOut
  bool mapped = false;                        // MapNotify seen, not yet UnmapNotify
  bool iconic = false;                        // WM_STATE iconic, or _NET_WM_STATE_HIDDEN
  bool netFullScreen = false;                 // _NET_WM_STATE_FULLSCREEN, as last read
  bool fullScreenShown = false;               // read set since the last full-screen request
  int windowedWidth = 0, windowedHeight = 0;  // the size before full screen
  // _NET_FRAME_EXTENTS as last read (all 0 until the window manager sets it).
  int frameTop = 0, frameLeft = 0, frameBottom = 0, frameRight = 0;
  // The latest ConfigureNotify: its serial and when it came (Ticks).
  bool configured = false;
  unsigned long configureSerial = 0;
  uint64_t configureTicks = 0;
  // The last configure's drawing area in root coordinates.
  int rootX = 0, rootY = 0, width = 0, height = 0;
  unsigned long lastUserTime = 0;  // the server time of its last key press
};

struct X11State {
  void* display = nullptr;  // Xlib's Display
  unsigned long root = 0;
  int screen = 0;
  unsigned long atoms[kAtomCount] = {};
  int randrEvents = -1;  // RandR's first event number, or -1 without it
  // The primary monitor in root coordinates, read at the start and again
  // when RandR says the screen changed.
  int primaryX = 0, primaryY = 0, primaryWidth = 0, primaryHeight = 0;
  // The window manager (see HasWindowManager).
  bool wmKnown = false;
  bool wmPresent = false;
  unsigned long wmCheckWindow = 0;
  unsigned long readingCheckWindow = 0;  // a check window being read
  // The Xlib error handler before the layer's, and the catches of the GL
  // calls not yet ended, innermost last.
  void* previousHandler = nullptr;
  struct GlErrorCatch {
    void* previous = nullptr;
    std::string caught;
  };
  std::vector<GlErrorCatch> glErrorCatches;
  // GLX: the pixel format's frame buffer configuration and visual (both
  // Xlib-allocated), or why there is none.
  bool glxChecked = false;
  void* fbConfig = nullptr;
  void* visual = nullptr;  // XVisualInfo
  std::string noOpenGl;
  // The OpenGL driver's libraries, opened on a thread while the connection
  // and GLX start (x11/warm.h).
  DriverLoad warming;
  // Keys held, by keycode, to tell a repeat from a new press.
  bool keyDown[256] = {};
};

}  // namespace layer
