/*
 * Xlib helpers for driving a window from the X server's side: they provoke errors, imitate a
 * window manager's presence, hide the window, move the focus, send keys, and read or change its
 * properties. MakeFailingRequest and NextRequestNumber work on the window's own connection, since
 * errors and request numbers belong to a connection; the others open a separate one, like another
 * client. RecordErrors has to run before a request that fails, because Xlib's default handler ends
 * the process. The recorded errors are one list for the whole process, whichever connection caused
 * them.
 */
#include "x11_helpers.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace x11test {
namespace {

// File-wide because an Xlib error handler is given no user data; Record appends and TakeErrors
// empties.
std::vector<XError> recorded;

// Returning at all is what keeps the process running; Xlib ignores the value.
int Record(Display* /*display*/, XErrorEvent* error) {
  recorded.push_back({error->error_code, error->request_code});
  return 0;
}

Display* Own(void* display) { return static_cast<Display*>(display); }

Display* DisplayOf(Target window) { return Own(window.display); }

::Window XWindowOf(Target window) { return window.window; }

Display* OpenOwnDisplay() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_helpers: cannot open the display\n");
    std::abort();
  }
  return display;
}

// Xlib takes format 32 data as an array of longs, whatever their size; a window id is an unsigned
// long, so its address can be passed as it is.
void SetWindowProperty(Display* display, ::Window on, ::Window value) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XChangeProperty(display, on, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
}

}  // namespace

void RecordErrors() { XSetErrorHandler(Record); }

// The swap leaves the list empty, so each call gives just the errors since the last. An error
// counts only once Xlib has read it from the connection.
std::vector<XError> TakeErrors() {
  std::vector<XError> taken;
  taken.swap(recorded);
  return taken;
}

// Gets an id that surely names no window by creating one and destroying it. The sync finishes both
// steps first, so an error that follows comes from the chosen request.
void MakeFailingRequest(Target window, FailingRequest request) {
  Display* display = DisplayOf(window);
  const ::Window root = DefaultRootWindow(display);
  const ::Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  // The first three wait for a reply, so their error has reached the handler when they return.
  // Mapping has no reply: the flush only sends it, and its error arrives at some later read of the
  // connection.
  switch (request) {
    case FailingRequest::kWindowAttributes: {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, gone, &attributes);
      break;
    }
    case FailingRequest::kDrawableGeometry: {
      ::Window rootOfIt = 0;
      int x = 0, y = 0;
      unsigned int width = 0, height = 0, border = 0, depth = 0;
      XGetGeometry(display, gone, &rootOfIt, &x, &y, &width, &height, &border, &depth);
      break;
    }
    case FailingRequest::kTranslateCoordinates: {
      int x = 0, y = 0;
      ::Window child = 0;
      XTranslateCoordinates(display, gone, root, 0, 0, &x, &y, &child);
      break;
    }
    case FailingRequest::kMapUnanswered:
      XMapWindow(display, gone);
      XFlush(display);
      break;
  }
}

unsigned long NextRequestNumber(Target window) { return XNextRequest(DisplayOf(window)); }

FakeWindowManager::FakeWindowManager() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    std::fprintf(stderr, "x11_helpers: cannot open the display\n");
    std::abort();
  }
}

FakeWindowManager::~FakeWindowManager() {
  Stop();
  XCloseDisplay(Own(display_));
}

// The root's property names check_, whose own property names itself, other_, or nothing, depending
// on child. The root is written last, so a client that follows it finds the check window already
// prepared. A repeated start replaces the earlier check window.
void FakeWindowManager::Start(Child child) {
  Display* display = Own(display_);
  const ::Window root = DefaultRootWindow(display);
  if (check_ != 0) XDestroyWindow(display, check_);
  check_ = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
  if (child == Child::kNamesItself) SetWindowProperty(display, check_, check_);
  if (child == Child::kNamesAnother) {
    if (other_ == 0) other_ = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
    SetWindowProperty(display, check_, other_);
  }
  SetWindowProperty(display, root, check_);
  XSync(display, False);
}

// Leaves the root's property in place, now naming a destroyed window; Stop removes it too.
void FakeWindowManager::Crash() {
  Display* display = Own(display_);
  if (check_ != 0) XDestroyWindow(display, check_);
  check_ = 0;
  XSync(display, False);
}

// Zeroed ids make this harmless after Crash or a second time, as when the destructor calls it
// again.
void FakeWindowManager::Stop() {
  Display* display = Own(display_);
  if (check_ != 0) XDestroyWindow(display, check_);
  check_ = 0;
  if (other_ != 0) XDestroyWindow(display, other_);
  other_ = 0;
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
  XSync(display, False);
}

Hider::Hider(Target window) : display_(OpenOwnDisplay()), window_(XWindowOf(window)) {}

Hider::~Hider() {
  Display* display = Own(display_);
  // The window must leave the parent first: destroying a window destroys its children, and closing
  // the connection would destroy the parent as well. An iconified window is not restored here.
  if (parent_ != 0) {
    XReparentWindow(display, window_, DefaultRootWindow(display), 0, 0);
    XDestroyWindow(display, parent_);
  }
  XCloseDisplay(display);
}

// This only sends a request to the window manager; with none to act on it, the wait runs out and
// the result is false.
bool Hider::Iconify() {
  Display* display = Own(display_);
  XIconifyWindow(display, window_, DefaultScreen(display));
  return WaitUntilNotViewable();
}

// The new parent is never mapped, so the window inside cannot be viewable even while it is itself
// mapped.
bool Hider::PutInsideHiddenParent() {
  Display* display = Own(display_);
  parent_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 2000, 2000, 0, 0, 0);
  XReparentWindow(display, window_, parent_, 0, 0);
  return WaitUntilNotViewable();
}

bool Hider::WaitUntilNotViewable() {
  Display* display = Own(display_);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    XWindowAttributes attributes;
    // A failed query does not count as hidden. Each query is a round trip, which also sends the
    // requests still queued.
    if (XGetWindowAttributes(display, window_, &attributes) != 0 && attributes.map_state != IsViewable) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

FocusTaker::FocusTaker(Target window) : display_(OpenOwnDisplay()), window_(XWindowOf(window)) {}

FocusTaker::~FocusTaker() {
  Display* display = Own(display_);
  if (own_ != 0) XDestroyWindow(display, own_);
  XCloseDisplay(display);
}

bool FocusTaker::Take() {
  Display* display = Own(display_);
  own_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XMapRaised(display, own_);
  // The server refuses the focus to a window that is not viewable (BadMatch), so mapping has to
  // take effect first.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, own_, &attributes) != 0 && attributes.map_state == IsViewable) break;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XSetInputFocus(display, own_, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  ::Window focus = 0;
  int revert = 0;
  // Reads the focus back, since another client, such as a window manager, may have moved it.
  XGetInputFocus(display, &focus, &revert);
  return focus == own_;
}

void FocusTaker::GiveBack() {
  Display* display = Own(display_);
  XSetInputFocus(display, window_, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
}

// The event goes straight to the window, whoever has the focus, and is marked as sent. altHeld
// only sets the modifier bit in its state; no Alt key press is sent.
void SendKey(Target window, unsigned long keysym, bool press, bool altHeld) {
  Display* display = OpenOwnDisplay();
  XEvent event{};
  event.xkey.type = press ? KeyPress : KeyRelease;
  event.xkey.display = display;
  event.xkey.window = XWindowOf(window);
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.time = CurrentTime;
  event.xkey.same_screen = True;
  event.xkey.keycode = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
  event.xkey.state = altHeld ? Mod1Mask : 0;
  XSendEvent(display, event.xkey.window, True, press ? KeyPressMask : KeyReleaseMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
}

void RefuseFocus(Target window) {
  Display* display = OpenOwnDisplay();
  const ::Window xwindow = XWindowOf(window);
  XWMHints* hints = XGetWMHints(display, xwindow);
  XWMHints refusing{};
  // Starts from the present hints so that the others, such as icon or group, survive the rewrite.
  if (hints != nullptr) refusing = *hints;
  refusing.flags |= InputHint;
  refusing.input = False;
  XSetWMHints(display, xwindow, &refusing);
  if (hints != nullptr) XFree(hints);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // Replaces the whole protocol list, so WM_TAKE_FOCUS goes if it was there; with it, a window
  // manager could still offer the focus despite the input hint.
  XSetWMProtocols(display, xwindow, &deleteWindow, 1);
  XSync(display, False);
  XCloseDisplay(display);
}

// Gives 1 for decorations, 0 for none, and -1 when the property is absent, malformed or silent
// about them.
int Decorations(Target window) {
  Display* display = OpenOwnDisplay();
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  int decorations = -1;
  if (XGetWindowProperty(display, XWindowOf(window), hints, 0, 5, False, hints, &type, &format, &count, &remaining,
                         &data) == Success &&
      type == hints && format == 32 && count >= 3) {
    // Format 32 items come back as longs, 8 bytes each on 64-bit Linux, so reading them as 32-bit
    // integers would misplace the fields.
    const auto* values = reinterpret_cast<const long*>(data);
    // Bit 1 of the flags says that the third field counts: flags 2 with 0 there gives 0, while
    // flags 1 gives -1 whatever the field holds.
    if ((values[0] & (1L << 1)) != 0) decorations = values[2] != 0 ? 1 : 0;
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(display);
  return decorations;
}

// Walks the whole tree from the root with a stack, as a window manager may have put windows inside
// frames. The name compared is the instance name (res_name), not res_class.
int WindowsOfClass(const char* name) {
  Display* display = OpenOwnDisplay();
  int found = 0;
  std::vector<::Window> left = {DefaultRootWindow(display)};
  while (!left.empty()) {
    const ::Window window = left.back();
    left.pop_back();
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
      if (hint.res_name != nullptr && std::strcmp(hint.res_name, name) == 0) ++found;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A window may vanish during the walk; its query then fails and it is passed over, provided
    // the error handler returns.
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
      left.insert(left.end(), children, children + count);
      if (children != nullptr) XFree(children);
    }
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace x11test
