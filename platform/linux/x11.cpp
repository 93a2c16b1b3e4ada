// Direct X11 queries behind x11.h. Provides the server's own geometry of a
// window, the layer's X error handler (tolerant only of the frame lookups in
// SDL that race with the window manager), a blocking wait on
// the display connection, the presence of a window manager
// (_NET_SUPPORTING_WM_CHECK on the root window) and the window manager's
// estimate of a frame before the window is mapped
// (_NET_REQUEST_FRAME_EXTENTS). Leaves out everything else: all window changes
// go through SDL.
#include "platform/linux/x11.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace layer {
namespace {

XErrorHandler previousHandler = nullptr;
int frameLookups = 0;  // X11SdlFrameLookups alive

int HandleError(Display* display, XErrorEvent* error) {
  // The frame of an SDL window gone between SDL's two requests about it.
  if (frameLookups > 0 && error->error_code == BadWindow && error->request_code == X_TranslateCoords) return 0;
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// Whether the window manager lists `atom` in _NET_SUPPORTED.
bool Supported(Display* display, Atom atom) {
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
  if (supported == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 1024, False, XA_ATOM, &type,
                                        &format, &count, &remaining, &data);
  bool found = false;
  if (status == Success && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == atom;
  }
  if (data != nullptr) XFree(data);
  return found;
}

bool X11Of(SDL_Window* window, Display*& display, ::Window& xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return false;
  if (info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return display != nullptr;
}

}  // namespace

bool X11ClientGeometry(SDL_Window* window, int& x, int& y, int& width, int& height) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, xwindow, &attributes) == 0) return false;
  ::Window child = 0;
  if (XTranslateCoordinates(display, xwindow, attributes.root, 0, 0, &x, &y, &child) == 0) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

void X11InstallErrorHandler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previousHandler = XSetErrorHandler(HandleError);
}

X11SdlFrameLookups::X11SdlFrameLookups() { ++frameLookups; }

X11SdlFrameLookups::~X11SdlFrameLookups() { --frameLookups; }

bool X11WaitForInput(SDL_Window* window, int timeoutMs) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  // Also sends what is still buffered, and counts what Xlib already read.
  if (XPending(display) > 0) return true;
  pollfd input{ConnectionNumber(display), POLLIN, 0};
  poll(&input, 1, timeoutMs);
  return true;
}

bool X11HasWindowManager(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &remaining, &data);
  const bool present = status == Success && type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return present;
}

bool X11RequestFrameExtents(SDL_Window* window, int timeoutMs, int& top, int& left, int& bottom, int& right) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow) || !X11HasWindowManager(window)) return false;
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  if (!Supported(display, request)) return false;

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xwindow;
  event.xclient.message_type = request;
  event.xclient.format = 32;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  XFlush(display);

  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, xwindow, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                          &remaining, &data);
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4) {
      const auto* values = reinterpret_cast<const long*>(data);
      left = static_cast<int>(values[0]);
      right = static_cast<int>(values[1]);
      top = static_cast<int>(values[2]);
      bottom = static_cast<int>(values[3]);
      XFree(data);
      return true;
    }
    if (data != nullptr) XFree(data);
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace layer
