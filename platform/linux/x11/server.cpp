// The X11 back end's connection (x11/server.h): one Display, its atoms in one
// request, the primary monitor through RandR, the layer's X error handler
// (tolerant only of a window manager's check window gone while it is read),
// the window manager's EWMH check, property reads, the events and the wait on
// the connection's descriptor. Leaves out input methods and every event the
// program has no message for (mouse, expose).
#include "platform/linux/x11/server.h"

#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace layer {
namespace {

// X protocol request codes (Xproto.h, whose BOOL clashes with Windows').
constexpr int kChangeWindowAttributes = 2;
constexpr int kGetProperty = 20;

X11State& x11 = state.x11;

// In X11Atom's order.
const char* const kAtomNames[kAtomCount] = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_STATE",
    "_NET_WM_PING",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_STATE",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_ACTIVE_WINDOW",
    "_NET_FRAME_EXTENTS",
    "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_MOTIF_WM_HINTS",
    "_NET_WM_BYPASS_COMPOSITOR",
};

Display* Dpy() { return static_cast<Display*>(x11.display); }

int HandleError(Display* display, XErrorEvent* error) {
  // The check window of a window manager that has gone.
  if (error->error_code == BadWindow && x11.readingCheckWindow != None && error->resourceid == x11.readingCheckWindow &&
      (error->request_code == kChangeWindowAttributes || error->request_code == kGetProperty)) {
    return 0;
  }
  auto previous = reinterpret_cast<XErrorHandler>(x11.previousHandler);
  return previous != nullptr ? previous(display, error) : 0;
}

// Only reads what Xlib already holds: an error handler makes no requests.
int CatchGlError(Display* display, XErrorEvent* error) {
  if (x11.glErrorCatches.empty()) return 0;
  X11State::GlErrorCatch& innermost = x11.glErrorCatches.back();
  if (!innermost.caught.empty()) return 0;
  char text[256] = "";
  XGetErrorText(display, error->error_code, text, sizeof(text));
  char request[64];
  std::snprintf(request, sizeof(request), " in request %u.%u", error->request_code, error->minor_code);
  innermost.caught = std::string(text[0] != '\0' ? text : "X error") + request;
  return 0;
}

// The primary output's place in the root window (RandR), else the first
// output with a monitor, else the whole screen.
void ReadPrimaryMonitor() {
  Display* display = Dpy();
  x11.primaryX = 0;
  x11.primaryY = 0;
  x11.primaryWidth = DisplayWidth(display, x11.screen);
  x11.primaryHeight = DisplayHeight(display, x11.screen);
  if (x11.randrEvents < 0) return;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, x11.root);
  if (resources == nullptr) return;
  const RROutput primary = XRRGetOutputPrimary(display, x11.root);
  bool found = false;
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (int i = 0; i < resources->noutput && !found; ++i) {
      if (pass == 0 && resources->outputs[i] != primary) continue;
      XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
      if (output != nullptr && output->connection == RR_Connected && output->crtc != None) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc);
        if (crtc != nullptr && crtc->width > 0 && crtc->height > 0) {
          x11.primaryX = crtc->x;
          x11.primaryY = crtc->y;
          x11.primaryWidth = static_cast<int>(crtc->width);
          x11.primaryHeight = static_cast<int>(crtc->height);
          found = true;
        }
        if (crtc != nullptr) XRRFreeCrtcInfo(crtc);
      }
      if (output != nullptr) XRRFreeOutputInfo(output);
    }
  }
  XRRFreeScreenResources(resources);
}

// One window's _NET_SUPPORTING_WM_CHECK: false when it has none (or is gone).
bool ReadCheckProperty(::Window on, ::Window& value) {
  long named = 0;
  if (X11ReadProperty(on, X11AtomOf(kNetSupportingWmCheck), XA_WINDOW, &named, 1) != 1) return false;
  value = static_cast<::Window>(named);
  return true;
}

// The EWMH check: the root names a window, and that window names itself.
bool CheckWindowManager() {
  Display* display = Dpy();
  x11.wmCheckWindow = None;
  ::Window named = None;
  if (!ReadCheckProperty(x11.root, named) || named == None) return false;
  x11.wmCheckWindow = named;
  // Its destruction is reported from now on, so that a window manager that
  // crashes after this check counts. If the window is gone already, both this
  // request and the next fail with BadWindow, and the answer is no.
  x11.readingCheckWindow = named;
  XSelectInput(display, named, StructureNotifyMask);
  ::Window self = None;
  const bool read = ReadCheckProperty(named, self);
  XSync(display, False);
  x11.readingCheckWindow = None;
  return read && self == named;
}

// Windows virtual-key code of a key (its symbol without modifiers), or 0 for
// keys the layer ignores.
WPARAM VirtualKey(KeySym key) {
  if (key >= XK_a && key <= XK_z) return static_cast<WPARAM>('A' + (key - XK_a));
  if (key >= XK_A && key <= XK_Z) return static_cast<WPARAM>('A' + (key - XK_A));
  if (key >= XK_0 && key <= XK_9) return static_cast<WPARAM>('0' + (key - XK_0));
  if (key >= XK_F1 && key <= XK_F12) return static_cast<WPARAM>(0x70 + (key - XK_F1));
  switch (key) {
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_BackSpace:
      return 0x08;
    case XK_Tab:
      return 0x09;
    case XK_space:
      return 0x20;
    case XK_Left:
      return 0x25;
    case XK_Up:
      return 0x26;
    case XK_Right:
      return 0x27;
    case XK_Down:
      return 0x28;
    case XK_Shift_L:
    case XK_Shift_R:
      return 0x10;
    case XK_Control_L:
    case XK_Control_R:
      return 0x11;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return 0x12;
    default:
      return 0;
  }
}

void HandleKey(const XKeyEvent& key) {
  const bool down = key.type == KeyPress;
  const unsigned code = key.keycode & 0xFFu;
  // Detectable auto-repeat: a held key's repeats come as presses alone.
  const bool repeat = down && x11.keyDown[code];
  x11.keyDown[code] = down;
  Window* window = X11FindWindow(key.window);
  if (window != nullptr && down) window->x11.lastUserTime = key.time;
  const WPARAM virtualKey = VirtualKey(XkbKeycodeToKeysym(Dpy(), static_cast<KeyCode>(code), 0, 0));
  // Alt as it stands once the key has gone down or up: the event's state is
  // the one before it.
  bool alt = (key.state & Mod1Mask) != 0;
  if (virtualKey == 0x12) alt = down;
  // The scan code: X keycodes are the kernel's key codes plus 8, which are
  // the PC keyboard's scan codes.
  OnKey(window, virtualKey, code >= 8 ? code - 8 : 0, down, repeat, alt);
}

// Reads WM_STATE and _NET_WM_STATE: minimised (iconic or hidden) and full
// screen as the window manager has them.
void ReadWindowState(Window& window, bool settling) {
  long wmState[2] = {};
  const bool iconicByWmState =
      X11ReadProperty(window.x11.xid, X11AtomOf(kWmState), X11AtomOf(kWmState), wmState, 2) >= 1 &&
      wmState[0] == IconicState;
  long states[16] = {};
  const int count = X11ReadProperty(window.x11.xid, X11AtomOf(kNetWmState), XA_ATOM, states, 16);
  bool hidden = false;
  bool fullScreen = false;
  for (int i = 0; i < count; ++i) {
    hidden = hidden || static_cast<Atom>(states[i]) == X11AtomOf(kNetWmStateHidden);
    fullScreen = fullScreen || static_cast<Atom>(states[i]) == X11AtomOf(kNetWmStateFullscreen);
  }
  window.x11.netFullScreen = fullScreen;
  if (fullScreen) window.x11.fullScreenShown = true;
  const bool iconic = iconicByWmState || hidden;
  if (iconic == window.x11.iconic) return;
  window.x11.iconic = iconic;
  if (iconic) {
    OnMinimised(window, settling);
  } else if (window.x11.mapped) {
    OnRestored(window, settling);
  }
}

void ReadFrameExtents(Window& window) {
  long extents[4] = {};
  if (X11ReadProperty(window.x11.xid, X11AtomOf(kNetFrameExtents), XA_CARDINAL, extents, 4) != 4) return;
  window.x11.frameLeft = static_cast<int>(extents[0]);
  window.x11.frameRight = static_cast<int>(extents[1]);
  window.x11.frameTop = static_cast<int>(extents[2]);
  window.x11.frameBottom = static_cast<int>(extents[3]);
}

void HandleConfigure(Window& window, const XConfigureEvent& configure, bool settling) {
  window.x11.configured = true;
  window.x11.configureSerial = configure.serial;
  window.x11.configureTicks = Ticks();
  int x = configure.x;
  int y = configure.y;
  if (configure.send_event == False) {
    // The server's own: relative to the parent (a window manager's frame).
    ::Window child = None;
    if (XTranslateCoordinates(Dpy(), window.x11.xid, x11.root, 0, 0, &x, &y, &child) == 0) return;
  }
  window.x11.rootX = x;
  window.x11.rootY = y;
  window.x11.width = configure.width;
  window.x11.height = configure.height;
  OnMoved(window, x, y);
  OnResized(window, configure.width, configure.height, settling);
}

void HandleClientMessage(Window& window, const XClientMessageEvent& message) {
  if (message.message_type != X11AtomOf(kWmProtocols) || message.format != 32) return;
  const auto protocol = static_cast<Atom>(message.data.l[0]);
  if (protocol == X11AtomOf(kWmDeleteWindow)) {
    OnClose(window);
  } else if (protocol == X11AtomOf(kNetWmPing)) {
    XEvent reply{};
    reply.xclient = message;
    reply.xclient.window = x11.root;
    XSendEvent(Dpy(), x11.root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
  }
}

void HandleEvent(XEvent& event, bool settling) {
  Display* display = Dpy();
  if (x11.randrEvents >= 0 && event.type == x11.randrEvents + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&event);
    ReadPrimaryMonitor();
    return;
  }
  if (event.type == PropertyNotify && event.xproperty.window == x11.root) {
    if (event.xproperty.atom == X11AtomOf(kNetSupportingWmCheck)) x11.wmKnown = false;
    return;
  }
  if (event.type == DestroyNotify && x11.wmCheckWindow != None && event.xdestroywindow.window == x11.wmCheckWindow) {
    x11.wmKnown = false;
    return;
  }
  if (event.type == KeyPress || event.type == KeyRelease) {
    HandleKey(event.xkey);
    return;
  }
  Window* window = X11FindWindow(event.xany.window);
  if (window == nullptr) return;
  switch (event.type) {
    case ConfigureNotify:
      if (event.xconfigure.window == event.xconfigure.event) HandleConfigure(*window, event.xconfigure, settling);
      break;
    case MapNotify:
      window->x11.mapped = true;
      ReadWindowState(*window, settling);
      if (window->minimised && !window->x11.iconic) OnRestored(*window, settling);
      break;
    case UnmapNotify:
      window->x11.mapped = false;
      break;
    case PropertyNotify:
      if (event.xproperty.atom == X11AtomOf(kWmState) || event.xproperty.atom == X11AtomOf(kNetWmState)) {
        ReadWindowState(*window, settling);
      } else if (event.xproperty.atom == X11AtomOf(kNetFrameExtents)) {
        ReadFrameExtents(*window);
      }
      break;
    case FocusIn:
    case FocusOut:
      // Not for a keyboard grab (a window manager's key binding) nor for a
      // window inside this one.
      if (event.xfocus.mode == NotifyGrab || event.xfocus.mode == NotifyUngrab) break;
      if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer) break;
      if (window->x11.focused == (event.type == FocusIn)) break;
      window->x11.focused = event.type == FocusIn;
      OnFocus(*window, window->x11.focused, settling);
      break;
    case ClientMessage:
      HandleClientMessage(*window, event.xclient);
      break;
    default:
      break;
  }
  (void)display;
}

// DISPLAY names a server on this machine whose socket is there (":N" or
// "unix:N" with /tmp/.X11-unix/XN, or a socket's path), so that the
// connection is likely to open.
bool LocalDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::string display = name;
  if (display[0] == '/') return access(display.substr(0, display.rfind(':')).c_str(), F_OK) == 0;
  if (display.rfind("unix", 0) == 0) display.erase(0, 4);
  if (display.empty() || display[0] != ':') return false;
  const std::string number = display.substr(1, display.find('.') - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

}  // namespace

Display* X11Display() { return Dpy(); }

Atom X11AtomOf(X11Atom atom) { return x11.atoms[atom]; }

bool X11Connect(std::string& reason) {
  // The driver's libraries load on their thread while the connection starts
  // and GLX starts on it (x11/glx.cpp). Any other display is opened first:
  // finding a host over the network may load the C library's name services,
  // which would wait for the driver's libraries, and a display that is not
  // there fails at once.
  const bool local = LocalDisplay();
  if (local) StartWarmingDriver(x11.warming);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    FinishWarmingDriver(x11.warming);
    CloseDriver(x11.warming);
    const char* name = XDisplayName(nullptr);
    reason = std::string("cannot open X display \"") + (name != nullptr ? name : "") + "\"";
    return false;
  }
  x11.display = display;
  if (!local) StartWarmingDriver(x11.warming);
  // GLX's vendor library for the screen (Mesa's GLX), which GLX asks the
  // server to name, opened before the driver's load holds the dynamic
  // linker: GLX's start then asks the server for its configurations while
  // the driver loads, and waits for the driver only where it opens it.
  X11BeginGlCalls();
  glXGetClientString(display, GLX_VENDOR);
  LetDriverLoad(x11.warming);
  X11EndGlCalls();
  x11.screen = DefaultScreen(display);
  x11.root = RootWindow(display, x11.screen);
  XInternAtoms(display, const_cast<char**>(kAtomNames), kAtomCount, False, x11.atoms);
  x11.previousHandler = reinterpret_cast<void*>(XSetErrorHandler(HandleError));
  // Repeats of a held key come as presses alone (no release in between).
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);
  int randrError = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display, &x11.randrEvents, &randrError) && XRRQueryVersion(display, &major, &minor) &&
      (major > 1 || minor >= 3)) {
    XRRSelectInput(display, x11.root, RRScreenChangeNotifyMask);
  } else {
    x11.randrEvents = -1;
  }
  ReadPrimaryMonitor();
  // The window manager's arrival and departure show on the root.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, x11.root, &attributes) != 0) {
    XSelectInput(display, x11.root, attributes.your_event_mask | PropertyChangeMask);
  }
  return true;
}

void X11Disconnect() {
  Display* display = Dpy();
  if (display == nullptr) return;
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(x11.previousHandler));
  XCloseDisplay(display);
  x11.display = nullptr;
  x11.wmKnown = false;
  x11.wmPresent = false;
  x11.wmCheckWindow = None;
  x11.glxChecked = false;
  x11.previousHandler = nullptr;
  std::memset(x11.keyDown, 0, sizeof x11.keyDown);
}

bool HasWindowManager() {
  if (Dpy() == nullptr) return false;
  if (!x11.wmKnown) {
    x11.wmPresent = CheckWindowManager();
    x11.wmKnown = true;
  }
  return x11.wmPresent;
}

bool X11Supported(Atom atom) {
  long atoms[256] = {};
  const int count = X11ReadProperty(x11.root, X11AtomOf(kNetSupported), XA_ATOM, atoms, 256);
  for (int i = 0; i < count; ++i) {
    if (static_cast<Atom>(atoms[i]) == atom) return true;
  }
  return false;
}

int X11ReadProperty(::Window window, Atom property, Atom type, long* values, int count) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(Dpy(), window, property, 0, count, False, type, &actualType, &format, &items,
                                        &remaining, &data);
  int read = 0;
  if (status == Success && actualType == type && format == 32 && data != nullptr) {
    read = static_cast<int>(items < static_cast<unsigned long>(count) ? items : static_cast<unsigned long>(count));
    // Xlib hands 32-bit items as longs.
    std::memcpy(values, data, sizeof(long) * static_cast<std::size_t>(read));
  }
  if (data != nullptr) XFree(data);
  return read;
}

void X11SendToWindowManager(::Window window, Atom type, long a, long b, long c, long d) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  event.xclient.data.l[3] = d;
  XSendEvent(Dpy(), x11.root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  XFlush(Dpy());
}

bool X11ClientGeometry(const Window& window, int& x, int& y, int& width, int& height) {
  if (Dpy() == nullptr || window.x11.xid == None) return false;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(Dpy(), window.x11.xid, &attributes) == 0) return false;
  ::Window child = None;
  if (XTranslateCoordinates(Dpy(), window.x11.xid, x11.root, 0, 0, &x, &y, &child) == 0) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool X11Viewable(const Window& window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(Dpy(), window.x11.xid, &attributes) != 0 && attributes.map_state == IsViewable;
}

unsigned long X11RequestMark() { return NextRequest(Dpy()); }

bool X11Answered(const Window& window, unsigned long mark, uint64_t& lastTicks) {
  lastTicks = 0;
  if (!window.x11.configured) return false;
  // Serial numbers as Xlib keeps them: unsigned, wrapping.
  if (static_cast<long>(window.x11.configureSerial - mark) < 0) return false;
  lastTicks = window.x11.configureTicks;
  return true;
}

void X11PumpEvents(bool settling) {
  Display* display = Dpy();
  if (display == nullptr) return;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    HandleEvent(event, settling);
  }
}

void X11WaitForEvents(int timeoutMs) {
  Display* display = Dpy();
  if (display == nullptr) return;
  // Also sends what is still buffered, and counts what Xlib already read.
  if (XPending(display) > 0) return;
  pollfd input{ConnectionNumber(display), POLLIN, 0};
  poll(&input, 1, timeoutMs);
}

void X11BeginGlCalls() {
  if (Dpy() == nullptr) return;
  XSync(Dpy(), False);
  X11State::GlErrorCatch entry;
  entry.previous = reinterpret_cast<void*>(XSetErrorHandler(CatchGlError));
  x11.glErrorCatches.push_back(entry);
}

std::string X11EndGlCalls() {
  if (Dpy() == nullptr || x11.glErrorCatches.empty()) return std::string();
  XSync(Dpy(), False);
  X11State::GlErrorCatch& entry = x11.glErrorCatches.back();
  XSetErrorHandler(reinterpret_cast<XErrorHandler>(entry.previous));
  std::string caught = std::move(entry.caught);
  x11.glErrorCatches.pop_back();
  return caught;
}

Window* X11FindWindow(::Window xwindow) {
  Window* found = nullptr;
  if (xwindow == None) return nullptr;
  ForEachLiveWindow([&](Window& window) {
    if (found == nullptr && window.x11.xid == xwindow) found = &window;
  });
  return found;
}

}  // namespace layer
