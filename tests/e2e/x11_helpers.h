// What the layer tests do on the X server themselves, kept apart from the
// Windows declarations, whose names clash with Xlib's: X errors recorded at the
// end of the handler chain, requests made to fail on purpose, a stand-in
// for a window manager's EWMH check window, a client that hides a window
// behind the layer's back, and the decorations a window asks for.
#pragma once

#include <vector>

namespace x11test {

// A window of the layer's on its own connection (Xlib's Display).
struct Target {
  void* display;
  unsigned long window;
};

// X protocol values, as the server reports them.
constexpr int kBadWindow = 3;
constexpr int kBadDrawable = 9;
constexpr int kGetWindowAttributes = 3;
constexpr int kGetGeometry = 14;
constexpr int kTranslateCoords = 40;

struct XError {
  int code;
  int request;
};

// Puts a recording handler at the end of the chain of X error handlers. Call
// it before the layer's display starts: the layer's handler then passes on to
// it what it does not handle, where Xlib's own would end the process.
void RecordErrors();
// The errors recorded since the last call.
std::vector<XError> TakeErrors();

// Requests on the window's own connection that fail, each about a window
// that this connection has just created and destroyed; each waits for the
// server's answer, so that its error has been handled on return, but the map,
// which is only sent: its error comes with the connection's next answer.
enum class FailingRequest { kWindowAttributes, kDrawableGeometry, kTranslateCoordinates, kMapUnanswered };
void MakeFailingRequest(Target window, FailingRequest request);

// The number of the next request on the window's connection: it grows by
// one for each request sent.
unsigned long NextRequestNumber(Target window);

// A client of its own on the same display that sets up (and takes down) what
// an EWMH window manager leaves on the server: the root window's
// _NET_SUPPORTING_WM_CHECK naming a window of its own, whose own
// _NET_SUPPORTING_WM_CHECK names that window again.
class FakeWindowManager {
 public:
  enum class Child { kNamesItself, kHasNoProperty, kNamesAnother };

  FakeWindowManager();
  ~FakeWindowManager();
  FakeWindowManager(const FakeWindowManager&) = delete;
  FakeWindowManager& operator=(const FakeWindowManager&) = delete;

  // A new check window with that property, named on the root.
  void Start(Child child);
  // Destroys the check window and leaves the root naming it, as a window
  // manager that crashed does.
  void Crash();
  // Removes the root's property (the check window too, if there is one), as a
  // window manager that ends cleanly does.
  void Stop();

 private:
  void* display_;
  unsigned long check_ = 0;
  unsigned long other_ = 0;
};

// Another client on the same display that hides the window from view
// behind the layer's back, as window managers do: the window's own connection is
// not read meanwhile, so the layer has heard nothing of it when the layer is next
// called. Each returns once the server no longer shows the window.
class Hider {
 public:
  explicit Hider(Target window);
  ~Hider();  // puts the window back where it was, if it was moved
  Hider(const Hider&) = delete;
  Hider& operator=(const Hider&) = delete;

  // Asks the window manager to minimise it (ICCCM's WM_CHANGE_STATE).
  bool Iconify();
  // Moves it into a window of this client's that is not mapped: the window
  // itself stays mapped, but is not viewable, as under a frame the window
  // manager has hidden.
  bool PutInsideHiddenParent();

 private:
  bool WaitUntilNotViewable();
  void* display_;
  unsigned long window_;
  unsigned long parent_ = 0;
};

// A window of another client on the same display that takes the keyboard
// focus and hands it back to the window, as a person switching windows
// does.
class FocusTaker {
 public:
  explicit FocusTaker(Target window);
  ~FocusTaker();
  FocusTaker(const FocusTaker&) = delete;
  FocusTaker& operator=(const FocusTaker&) = delete;

  bool Take();      // maps its own window and gives it the focus
  void GiveBack();  // gives the focus back to the window

 private:
  void* display_;
  unsigned long window_;
  unsigned long own_ = 0;
};

// Sends the window a key press or release (XSendEvent, from a connection of
// its own), as the server would deliver it, with Alt held or not.
void SendKey(Target window, unsigned long keysym, bool press, bool altHeld);

// Tells the window manager that the window takes no keyboard focus (ICCCM's
// WM_HINTS input false, and no WM_TAKE_FOCUS among its protocols): the
// window manager then leaves the focus where it is, as one that prevents
// focus stealing does for a window that shows up while the person works
// elsewhere.
void RefuseFocus(Target window);

// The decorations the window asks of the window manager (_MOTIF_WM_HINTS),
// read on a connection of its own: 1 or 0, or -1 when it asks nothing.
int Decorations(Target window);

// How many windows the server holds, at any depth, whose WM_CLASS instance is
// `name`, read on a connection of its own.
int WindowsOfClass(const char* name);

}  // namespace x11test
