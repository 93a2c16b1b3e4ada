// The X11 back end's table (kX11Backend) and its windows: the connection's
// start and end, a window's creation with what the window manager reads
// before the first map (WM_CLASS from the program's class, the title,
// _NET_WM_PID, the protocols, a fixed size, the decorations, the frame's
// estimate), its destruction, and the requests placement is made of (map,
// activate, fixed size, decorations, full screen, the top-most band).
#include "platform/linux/x11/backend.h"
#include "platform/linux/x11/glx.h"
#include "platform/linux/x11/message_box.h"
#include "platform/linux/x11/server.h"
#include "platform/linux/x11/warm.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace layer {
namespace {

X11State& x11 = state.x11;

Display* Dpy() { return X11Display(); }

// EWMH's actions on _NET_WM_STATE.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;

bool Start(std::string& reason) { return X11Connect(reason); }

void Stop() {
  FinishWarmingDriver(x11.warming);
  X11ForgetGl();
  X11Disconnect();
  CloseDriver(x11.warming);
}

void SetTitle(::Window xwindow, const char* title) {
  XStoreName(Dpy(), xwindow, title);
  XChangeProperty(Dpy(), xwindow, X11AtomOf(kNetWmName), X11AtomOf(kUtf8String), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
}

// What the window manager reads before the first map: its class (both the
// instance and the class part, for window rules), the process and machine
// (for _NET_WM_PING's "not responding"), the protocols it answers, that it
// takes the keyboard focus, and that its place is the program's.
void Describe(Window& window, int x, int y, int width, int height) {
  const ::Window xwindow = window.x11.xid;
  std::string name = window.className;
  XClassHint classHint;
  classHint.res_name = name.data();
  classHint.res_class = name.data();
  XSetClassHint(Dpy(), xwindow, &classHint);

  char host[256] = "";
  gethostname(host, sizeof host - 1);
  char* hostList[] = {host};
  XTextProperty machine{};
  if (XStringListToTextProperty(hostList, 1, &machine) != 0) {
    XSetWMClientMachine(Dpy(), xwindow, &machine);
    XFree(machine.value);
  }
  const long pid = getpid();
  XChangeProperty(Dpy(), xwindow, X11AtomOf(kNetWmPid), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom protocols[] = {X11AtomOf(kWmDeleteWindow), X11AtomOf(kNetWmPing)};
  XSetWMProtocols(Dpy(), xwindow, protocols, 2);

  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(Dpy(), xwindow, &hints);

  XSizeHints* size = XAllocSizeHints();
  size->flags = PMinSize | PMaxSize | USPosition;
  size->x = x;
  size->y = y;
  size->min_width = size->max_width = width;
  size->min_height = size->max_height = height;
  XSetWMNormalHints(Dpy(), xwindow, size);
  XFree(size);

  // A full-screen window may skip the compositor (_NET_WM_BYPASS_COMPOSITOR).
  const long yes = 1;
  XChangeProperty(Dpy(), xwindow, X11AtomOf(kNetWmBypassCompositor), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&yes), 1);
}

// The window manager's estimate of a decorated window's frame, asked for on a
// stand-in of the same description (the same properties, unmapped) before the
// window itself can be made: its visual waits for the driver's load, and the
// window manager answers meanwhile.
struct FrameEstimate {
  ::Window xid = None;
  uint64_t end = 0;  // when to stop waiting for the answer (Ticks)
};

FrameEstimate AskFrameEstimate(const Window& window, const char* title, int x, int y, int width, int height) {
  FrameEstimate asked;
  if (!Decorated(window.style) || NonZero(DecoratedFrame()) || !HasWindowManager() ||
      !X11Supported(X11AtomOf(kNetRequestFrameExtents))) {
    return asked;
  }
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  Window standIn;
  standIn.className = window.className;
  standIn.x11.xid = XCreateWindow(Dpy(), x11.root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
  if (standIn.x11.xid == None) return asked;
  SetTitle(standIn.x11.xid, title);
  Describe(standIn, x, y, width, height);
  X11SetDecorations(standIn, true);
  X11SendToWindowManager(standIn.x11.xid, X11AtomOf(kNetRequestFrameExtents), 0);
  asked.xid = standIn.x11.xid;
  asked.end = Ticks() + 200;
  return asked;
}

// Waits for the answer until the estimate's deadline, takes it for `window`
// and for every decorated window after it, and destroys the stand-in.
void TakeFrameEstimate(const FrameEstimate& asked, Window& window) {
  if (asked.xid == None) return;
  long extents[4] = {};
  const bool answered = SettleUntil(
      asked.end, [&] { return X11ReadProperty(asked.xid, X11AtomOf(kNetFrameExtents), XA_CARDINAL, extents, 4) == 4; });
  XDestroyWindow(Dpy(), asked.xid);
  if (!answered) return;
  window.x11.frameLeft = static_cast<int>(extents[0]);
  window.x11.frameRight = static_cast<int>(extents[1]);
  window.x11.frameTop = static_cast<int>(extents[2]);
  window.x11.frameBottom = static_cast<int>(extents[3]);
  SetDecoratedFrame(X11Borders(window));
}

bool CreateWindow(Window& window, const char* title, int x, int y, int width, int height, std::string& error) {
  Display* display = Dpy();
  const FrameEstimate estimate = AskFrameEstimate(window, title, x, y, width, height);
  // The window needs no OpenGL: where the display has none, it is made
  // without, and its pixel format cannot be set (opengl.cpp). Errors the
  // display reports while GLX starts are the driver's: caught, they leave
  // the window as it is, and the steps that need the driver fail with their
  // own causes.
  XVisualInfo* visual = nullptr;
  {
    GlCalls calls;
    visual = X11GlVisual(window.noOpenGl);
    calls.Finish();
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.event_mask =
      StructureNotifyMask | PropertyChangeMask | FocusChangeMask | KeyPressMask | KeyReleaseMask | ExposureMask;
  unsigned long mask = CWBackPixmap | CWBorderPixel | CWEventMask;
  Visual* chosen = DefaultVisual(display, x11.screen);
  int depth = DefaultDepth(display, x11.screen);
  if (visual != nullptr) {
    chosen = visual->visual;
    depth = visual->depth;
    window.x11.colormap = XCreateColormap(display, x11.root, chosen, AllocNone);
    attributes.colormap = window.x11.colormap;
    mask |= CWColormap;
  }
  window.x11.xid = XCreateWindow(display, x11.root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                 0, depth, InputOutput, chosen, mask, &attributes);
  if (window.x11.xid == None) {
    if (estimate.xid != None) XDestroyWindow(display, estimate.xid);
    error = "XCreateWindow failed";
    return false;
  }
  window.native = true;
  window.x11.width = width;
  window.x11.height = height;
  SetTitle(window.x11.xid, title);
  Describe(window, x, y, width, height);
  X11SetDecorations(window, Decorated(window.style));
  // Before any window has been mapped, so that AdjustWindowRectEx is right
  // from the start.
  TakeFrameEstimate(estimate, window);
  XFlush(display);
  return true;
}

void DestroyWindow(Window& window) {
  if (window.x11.xid == None) return;
  XDestroyWindow(Dpy(), window.x11.xid);
  if (window.x11.colormap != None) XFreeColormap(Dpy(), window.x11.colormap);
  XFlush(Dpy());
  window.x11 = X11Window{};
  window.native = false;
}

void Hide(Window& window) {
  if (!window.x11.mapped) {
    XWithdrawWindow(Dpy(), window.x11.xid, x11.screen);
    XFlush(Dpy());
    return;
  }
  XWithdrawWindow(Dpy(), window.x11.xid, x11.screen);
  Settle(500, [&] { return !window.x11.mapped; });
}

void Raise(Window& window) {
  XRaiseWindow(Dpy(), window.x11.xid);
  X11Activate(window);
}

// _NET_WM_STATE as it should stand at the map, for a window not mapped (or
// without a window manager to ask).
void WriteState(Window& window) {
  long states[2];
  int count = 0;
  if (window.fullScreen) states[count++] = static_cast<long>(X11AtomOf(kNetWmStateFullscreen));
  if (window.topmost) states[count++] = static_cast<long>(X11AtomOf(kNetWmStateAbove));
  XChangeProperty(Dpy(), window.x11.xid, X11AtomOf(kNetWmState), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), count);
  XFlush(Dpy());
}

void SetTopmostState(Window& window, bool /*topmost*/) {
  // Workaround(xfwm4 4.18, the above state in full screen): xfwm4 takes a
  // change of the "above" state asked while the window is full screen into
  // its state but not into its stacking, and puts the window back in the
  // band it had as it leaves full screen (over the windows kept above). So a
  // full-screen window's band is asked for once it has left (placement.cpp).
  if (window.fullScreen && window.x11.mapped && HasWindowManager()) return;
  if (window.x11.mapped && HasWindowManager()) {
    X11SendToWindowManager(window.x11.xid, X11AtomOf(kNetWmState), window.topmost ? kStateAdd : kStateRemove,
                           static_cast<long>(X11AtomOf(kNetWmStateAbove)), 0, 0);
  } else {
    WriteState(window);
  }
}

bool HasFocus(const Window& window) { return window.x11.focused; }

bool PrimaryScreenBounds(RECT& bounds) {
  if (Dpy() == nullptr) return false;
  bounds = {x11.primaryX, x11.primaryY, x11.primaryX + x11.primaryWidth, x11.primaryY + x11.primaryHeight};
  return true;
}

void* CurrentContext() { return Dpy() != nullptr ? X11CurrentContext() : nullptr; }

// The layer's own box, on a connection of its own (x11/message_box.cpp).
int MessageBox(const char* caption, const char* text, UINT /*type*/, std::string& error) {
  if (X11MessageBox(caption, text) != 0) return 1;
  error = "no X display, or it went away";
  return 0;
}

}  // namespace

void X11Show(Window& window, uint64_t end) {
  if (window.x11.mapped) return;
  XMapRaised(Dpy(), window.x11.xid);
  XFlush(Dpy());
  SettleUntil(end, [&] { return window.x11.mapped; });
  if (!HasWindowManager() && window.x11.mapped) {
    // Nobody else hands the focus over.
    XSetInputFocus(Dpy(), window.x11.xid, RevertToNone, CurrentTime);
    XFlush(Dpy());
  }
}

void X11Activate(Window& window) {
  if (!window.x11.mapped || !HasWindowManager()) return;
  // Source 1: an application's request, at its last user action.
  X11SendToWindowManager(window.x11.xid, X11AtomOf(kNetActiveWindow), 1, static_cast<long>(window.x11.lastUserTime));
}

void X11AskTopmost(Window& window) {
  X11SendToWindowManager(window.x11.xid, X11AtomOf(kNetWmState), window.topmost ? kStateAdd : kStateRemove,
                         static_cast<long>(X11AtomOf(kNetWmStateAbove)), 0, 0);
}

void X11SetFixedSize(Window& window, int width, int height, bool fixed) {
  XSizeHints* size = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(Dpy(), window.x11.xid, size, &supplied);
  if (fixed) {
    size->flags |= PMinSize | PMaxSize;
    size->min_width = size->max_width = width;
    size->min_height = size->max_height = height;
  } else {
    size->flags &= ~(PMinSize | PMaxSize);
  }
  XSetWMNormalHints(Dpy(), window.x11.xid, size);
  XFree(size);
}

void X11SetDecorations(Window& window, bool decorated) {
  // Motif's hints: flags (decorations given), functions, decorations, input
  // mode, status.
  const long values[5] = {1L << 1, 0, decorated ? 1 : 0, 0, 0};
  const Atom hints = X11AtomOf(kMotifWmHints);
  XChangeProperty(Dpy(), window.x11.xid, hints, hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values), 5);
  XFlush(Dpy());
  window.x11.decorationsAsked = decorated;
}

void X11SetFullScreen(Window& window, bool fullScreen) {
  // A window manager fills the screen only with a window it may resize; out
  // of full screen the size is the one it had before.
  // (the server's: the drawing area may be restyled meanwhile, ApplyFrame).
  if (fullScreen && !window.fullScreen) {
    int x = 0;
    int y = 0;
    int width = window.x11.width;
    int height = window.x11.height;
    X11ClientGeometry(window, x, y, width, height);
    window.x11.windowedWidth = std::max(1, width);
    window.x11.windowedHeight = std::max(1, height);
  }
  X11SetFixedSize(window, window.x11.windowedWidth, window.x11.windowedHeight, !fullScreen);
  window.fullScreen = fullScreen;
  window.x11.fullScreenShown = false;
  if (window.x11.mapped && HasWindowManager()) {
    X11SendToWindowManager(window.x11.xid, X11AtomOf(kNetWmState), fullScreen ? kStateAdd : kStateRemove,
                           static_cast<long>(X11AtomOf(kNetWmStateFullscreen)), 0, 0);
  } else {
    WriteState(window);
  }
}

Frame X11Borders(const Window& window) {
  Frame frame;
  frame.top = window.x11.frameTop;
  frame.left = window.x11.frameLeft;
  frame.bottom = window.x11.frameBottom;
  frame.right = window.x11.frameRight;
  return frame;
}

const Backend kX11Backend = {
    .name = "x11",
    .start = Start,
    .stop = Stop,
    .createWindow = CreateWindow,
    .destroyWindow = DestroyWindow,
    .hide = Hide,
    .raise = Raise,
    .setTopmost = SetTopmostState,
    .hasFocus = HasFocus,
    .primaryScreen = PrimaryScreenBounds,
    .place = X11Place,
    .applyFrame = X11ApplyFrame,
    .placeDueFrames = X11PlaceDueFrames,
    .map = X11Map,
    .minimise = X11Minimise,
    .restore = X11Restore,
    .activated = X11KeepFullScreen,
    .pumpEvents = X11PumpEvents,
    .waitForEvents = X11WaitForEvents,
    .createContext = X11CreateContext,
    .deleteContext = X11DeleteContext,
    .makeCurrent = X11MakeCurrent,
    .currentContext = CurrentContext,
    .swapBuffers = X11SwapBuffers,
    .beginGlCalls = X11BeginGlCalls,
    .endGlCalls = X11EndGlCalls,
    .messageBox = MessageBox,
};

}  // namespace layer
