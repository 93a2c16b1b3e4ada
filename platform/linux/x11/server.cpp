// Direct X11 queries behind x11/server.h. Provides the server's own geometry of a
// window, the layer's X error handler (tolerant only of windows gone in the
// middle of the requests about them: the frame lookups in SDL that race with
// the window manager, and the layer's own look at a window manager's check
// window), the window's class for the window manager (WM_CLASS), a blocking
// wait on the display connection, the presence of a window manager (EWMH's
// check, kept per display until an X event says it changed) and the window
// manager's estimate of a frame before the window is mapped
// (_NET_REQUEST_FRAME_EXTENTS); a grab of the server, whether a window is
// viewable, and its decorations, for the one SDL call that can wait on them
// for ever; the window manager's answers to a placement (the ConfigureNotify
// events SDL takes off the connection, by request serial) and the window and
// modifiers of a key event. Leaves out everything else: all other window
// changes go through SDL.
#include "platform/linux/x11/server.h"
#include "platform/linux/x11/state.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace layer {
namespace {

XErrorHandler previousHandler = nullptr;
int& frameLookups = X11().frameLookups;
::Window& readingCheckWindow = X11().readingCheckWindow;

int HandleError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    // The frame of an SDL window gone between SDL's two requests about it.
    if (frameLookups > 0 && error->request_code == X_TranslateCoords) return 0;
    // The check window of a window manager that has gone.
    if (readingCheckWindow != None && error->resourceid == readingCheckWindow &&
        (error->request_code == X_ChangeWindowAttributes || error->request_code == X_GetProperty)) {
      return 0;
    }
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

// The catches of X11BeginGlCalls not yet ended, innermost last.
struct GlErrorCatch {
  Display* display = nullptr;  // of the window it began with
  Display* seen = nullptr;     // of the first error caught
  XErrorHandler previous = nullptr;
  std::string caught;
};

std::vector<GlErrorCatch> glErrorCatches;

// Only reads what Xlib already holds: an error handler makes no requests.
int CatchGlError(Display* display, XErrorEvent* error) {
  if (glErrorCatches.empty()) return 0;
  GlErrorCatch& innermost = glErrorCatches.back();
  if (!innermost.caught.empty()) return 0;
  char text[256] = "";
  XGetErrorText(display, error->error_code, text, sizeof(text));
  char request[64];
  std::snprintf(request, sizeof(request), " in request %u.%u", error->request_code, error->minor_code);
  innermost.caught = std::string(text[0] != '\0' ? text : "X error") + request;
  innermost.seen = display;
  return 0;
}

using WindowManagerCheck = X11State::WindowManagerCheck;
using Answer = X11State::Answer;

auto& checks = X11().checks;
auto& answers = X11().answers;

WindowManagerCheck& CheckOf(Display* display) {
  for (WindowManagerCheck& check : checks) {
    if (check.display == display) return check;
  }
  WindowManagerCheck check;
  check.display = display;
  check.atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  // Changes of the root's properties are reported from now on (SDL asks for
  // them too, when it creates a window).
  const ::Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, root, &attributes) != 0 && (attributes.your_event_mask & PropertyChangeMask) == 0) {
    XSelectInput(display, root, attributes.your_event_mask | PropertyChangeMask);
  }
  checks.push_back(check);
  return checks.back();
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

// One window's _NET_SUPPORTING_WM_CHECK: false when it has none (or is gone).
bool ReadCheckProperty(Display* display, ::Window on, Atom atom, ::Window& value) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, on, atom, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data);
  const bool read = status == Success && type == XA_WINDOW && format == 32 && count == 1;
  if (read) value = *reinterpret_cast<const ::Window*>(data);
  if (data != nullptr) XFree(data);
  return read;
}

// The EWMH check: the root names a window, and that window names itself.
bool CheckWindowManager(WindowManagerCheck& check) {
  Display* display = check.display;
  check.checkWindow = None;
  ::Window named = None;
  if (!ReadCheckProperty(display, DefaultRootWindow(display), check.atom, named) || named == None) return false;
  check.checkWindow = named;
  // Its destruction is reported from now on, so that a window manager that
  // crashes after this check counts. If the window is gone already, both this
  // request and the next fail with BadWindow, and the answer is no.
  readingCheckWindow = named;
  XSelectInput(display, named, StructureNotifyMask);
  ::Window self = None;
  const bool read = ReadCheckProperty(display, named, check.atom, self);
  readingCheckWindow = None;
  return read && self == named;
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

X11ServerGrab::X11ServerGrab(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return;
  display_ = display;
  XGrabServer(display);
  XSync(display, False);
}

X11ServerGrab::~X11ServerGrab() {
  if (display_ == nullptr) return;
  XUngrabServer(static_cast<Display*>(display_));
  XFlush(static_cast<Display*>(display_));
}

bool X11Viewable(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return true;
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, xwindow, &attributes) != 0 && attributes.map_state == IsViewable;
}

void X11SetDecorations(SDL_Window* window, bool decorated) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return;
  // Motif's hints: flags (decorations given), functions, decorations, input
  // mode, status.
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  const long values[5] = {1L << 1, 0, decorated ? 1 : 0, 0, 0};
  XChangeProperty(display, xwindow, hints, hints, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(values),
                  5);
  XFlush(display);
}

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

void X11BeginGlCalls(SDL_Window* window) {
  GlErrorCatch entry;
  ::Window xwindow = None;
  if (X11Of(window, entry.display, xwindow)) XSync(entry.display, False);
  entry.previous = XSetErrorHandler(CatchGlError);
  glErrorCatches.push_back(entry);
}

std::string X11EndGlCalls(SDL_Window* window) {
  if (glErrorCatches.empty()) return std::string();
  GlErrorCatch& entry = glErrorCatches.back();
  Display* display = nullptr;
  ::Window xwindow = None;
  if (!X11Of(window, display, xwindow)) display = entry.display != nullptr ? entry.display : entry.seen;
  if (display != nullptr) XSync(display, False);
  XSetErrorHandler(entry.previous);
  std::string caught = std::move(entry.caught);
  glErrorCatches.pop_back();
  return caught;
}

X11SdlFrameLookups::X11SdlFrameLookups() { ++frameLookups; }

X11SdlFrameLookups::~X11SdlFrameLookups() { --frameLookups; }

void X11NameClass(SDL_Window* window, const char* name) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow) || SDL_getenv("SDL_VIDEO_X11_WMCLASS") != nullptr) return;
  std::string instance = name;
  std::string className = name;
  XClassHint hint;
  hint.res_name = instance.data();
  hint.res_class = className.data();
  XSetClassHint(display, xwindow, &hint);
}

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
  WindowManagerCheck& check = CheckOf(display);
  if (!check.known) {
    check.present = CheckWindowManager(check);
    check.known = true;
  }
  return check.present;
}

void X11NoteEvent(const SDL_SysWMmsg& message) {
  if (message.subsystem != SDL_SYSWM_X11) return;
  const XEvent& event = message.msg.x11.event;
  if (event.type == ConfigureNotify && event.xconfigure.event == event.xconfigure.window) {
    auto known = std::find_if(answers.begin(), answers.end(), [&](const Answer& answer) {
      return answer.display == event.xany.display && answer.window == event.xconfigure.window;
    });
    if (known == answers.end()) {
      known = answers.insert(answers.end(), Answer{event.xany.display, event.xconfigure.window});
    }
    known->serial = event.xany.serial;
    known->ticks = SDL_GetTicks64();
  }
  if (event.type == DestroyNotify) {
    std::erase_if(answers, [&](const Answer& answer) {
      return answer.display == event.xany.display && answer.window == event.xdestroywindow.window;
    });
  }
  for (WindowManagerCheck& check : checks) {
    if (check.display != event.xany.display) continue;
    const bool rootProperty = event.type == PropertyNotify &&
                              event.xproperty.window == DefaultRootWindow(check.display) &&
                              event.xproperty.atom == check.atom;
    const bool checkWindowGone =
        event.type == DestroyNotify && check.checkWindow != None && event.xdestroywindow.window == check.checkWindow;
    if (rootProperty || checkWindowGone) check.known = false;
  }
}

bool X11KeyTarget(const SDL_SysWMmsg& message, unsigned long& xwindow, bool& alt) {
  if (message.subsystem != SDL_SYSWM_X11) return false;
  const XEvent& event = message.msg.x11.event;
  if (event.type != KeyPress && event.type != KeyRelease) return false;
  xwindow = event.xkey.window;
  alt = (event.xkey.state & Mod1Mask) != 0;
  return true;
}

bool X11IsWindow(SDL_Window* window, unsigned long xwindow) {
  Display* display = nullptr;
  ::Window own = 0;
  return X11Of(window, display, own) && own == xwindow;
}

void X11ForgetDisplays() {
  checks.clear();
  answers.clear();
}

unsigned long X11RequestMark(SDL_Window* window) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!X11Of(window, display, xwindow)) return 0;
  return NextRequest(display);
}

bool X11Answered(SDL_Window* window, unsigned long mark, Uint64& lastTicks) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  lastTicks = 0;
  if (!X11Of(window, display, xwindow)) return true;
  for (const Answer& answer : answers) {
    if (answer.display != display || answer.window != xwindow) continue;
    // Serial numbers as Xlib keeps them: unsigned, wrapping.
    if (static_cast<long>(answer.serial - mark) < 0) return false;
    lastTicks = answer.ticks;
    return true;
  }
  return false;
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
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // The answer comes with a property change on the window, which SDL has
    // asked to hear of: the next input on the connection is worth a look.
    pollfd input{ConnectionNumber(display), POLLIN, 0};
    poll(&input, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1);
  }
}

}  // namespace layer
