// The Linux layer's own shared state: the windows it manages, the back end
// it runs on (the table below is the one seam between the common files and
// a display server), the one message queue, and the helpers the layer files
// share, grouped by the file that provides them. Nothing here is seen by the
// program; app/ and graphics/ only see the Windows declarations. How it all
// fits: docs/linux-layer.md.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/wayland/state.h"
#include "platform/linux/x11/state.h"
#include "platform/platform.h"

namespace layer {

struct Window;

// Milliseconds on a steady clock: message times and every deadline.
uint64_t Ticks();

// ---- The back end (x11/, wayland/) ----------------------------------------------

// What the layer does on one display server: X11 over Xlib and GLX
// (x11/backend.cpp), or SDL2's video for Wayland and the drivers SDL_VIDEODRIVER
// names (wayland/sdl.cpp, a module the layer loads when it starts there). The
// common files call only these. Every operation has a default that does
// nothing, or fails where a result is asked for.
struct Backend {
  const char* name = "";
  // Opens the display: false, with why, where the back end cannot or will not
  // run on it. `stop` releases everything the back end holds.
  bool (*start)(std::string& reason) = [](std::string& reason) {
    reason = "no display back end";
    return false;
  };
  void (*stop)() = [] {};
  // A native window, hidden, its drawing area at x, y (root coordinates) of
  // width by height, decorated or not: for OpenGL where the display offers
  // it, else without, `window.noOpenGl` saying why. False (with why) when no
  // window can be made.
  bool (*createWindow)(Window& window, const char* title, int x, int y, int width, int height,
                       std::string& error) = [](Window&, const char*, int, int, int, int, std::string& error) {
    error = "no display";
    return false;
  };
  void (*destroyWindow)(Window& window) = [](Window&) {};
  void (*hide)(Window& window) = [](Window&) {};
  // Raised above its siblings and, through the window manager, activated.
  void (*raise)(Window& window) = [](Window&) {};
  void (*setTopmost)(Window& window, bool topmost) = [](Window&, bool) {};
  // Whether the window has the keyboard focus, as last heard.
  bool (*hasFocus)(const Window& window) = [](const Window&) { return false; };
  // The primary monitor in root coordinates; false when unknown.
  bool (*primaryScreen)(RECT& bounds) = [](RECT&) { return false; };
  // Placement (geometry.cpp hands each call on; see there).
  void (*place)(Window& window, const RECT& target, bool fullScreen) = [](Window&, const RECT&, bool) {};
  void (*applyFrame)(Window& window) = [](Window&) {};
  void (*placeDueFrames)() = [] {};
  void (*map)(Window& window) = [](Window&) {};
  void (*minimise)(Window& window) = [](Window&) {};
  void (*restore)(Window& window) = [](Window&) {};
  // The window has the focus again (focus.cpp tells it).
  void (*activated)(Window& window) = [](Window&) {};
  // Takes the display's pending events, handing them to messages.cpp's On...
  // calls; and blocks until the display may have more or `timeoutMs` passes
  // (-1: no limit), using no processor time.
  void (*pumpEvents)(bool settling) = [](bool) {};
  void (*waitForEvents)(int timeoutMs) = [](int) {};
  // OpenGL on a window whose pixel format is set: a context (null, with the
  // driver's words, when none can be made; not made current), its deletion,
  // making one current on a window (both null: none current), the current
  // one, and the swap.
  void* (*createContext)(Window& window, std::string& error) = [](Window&, std::string& error) -> void* {
    error = "no OpenGL";
    return nullptr;
  };
  void (*deleteContext)(void* context) = [](void*) {};
  bool (*makeCurrent)(Window* window, void* context, std::string& error) = [](Window*, void*, std::string&) {
    return false;
  };
  void* (*currentContext)() = []() -> void* { return nullptr; };
  void (*swapBuffers)(Window& window) = [](Window&) {};
  // Around the layer's OpenGL calls (see GlCalls): the display's errors
  // meanwhile are the calls' own. endGlCalls returns the first one, in the
  // display's words, or empty. They nest.
  void (*beginGlCalls)() = [] {};
  std::string (*endGlCalls)() = [] { return std::string(); };
  // A modal box with one OK button: 1 once dismissed, 0 (with why) when none
  // can be shown.
  int (*messageBox)(const char* caption, const char* text, UINT type,
                    std::string& error) = [](const char*, const char*, UINT, std::string& error) {
    error = "no display";
    return 0;
  };
};

extern const Backend kX11Backend;  // x11/backend.cpp
// The SDL back end, from its module (wayland/sdl.cpp); null, with why, where
// it cannot be loaded.
const Backend* SdlBackend(std::string& reason);

// The back end the layer runs on; only once the display has been opened.
const Backend& CurrentBackend();
// The back end chosen for this process's display, whether or not it has
// started (the message box needs one without a window).
const Backend& ChosenBackend();

// The layer's OpenGL calls, from its construction to Finish (or its end):
// errors the display reports meanwhile (X errors of GLX, which would
// otherwise end the process) are caught and handed to Finish, so that the
// call fails with them as its cause.
class GlCalls {
 public:
  GlCalls() { CurrentBackend().beginGlCalls(); }
  ~GlCalls() { Finish(); }
  GlCalls(const GlCalls&) = delete;
  GlCalls& operator=(const GlCalls&) = delete;

  // The first error caught, or empty.
  std::string Finish() {
    if (finished_) return std::string();
    finished_ = true;
    return CurrentBackend().endGlCalls();
  }

 private:
  bool finished_ = false;
};

// ---- Windows ----------------------------------------------------------------

// Frame sizes around a window's drawing area, in pixels.
struct Frame {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

struct Window {
  int id = 0;
  bool native = false;  // the back end's window exists
  WNDPROC proc = nullptr;
  std::string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The drawing area in screen coordinates, as the program sees it.
  RECT client{};
  bool mappedOnce = false;  // mapped by the layer at least once
  bool minimised = false;
  bool topmost = false;
  bool fullScreen = false;  // in the window manager's full-screen state
  // Whether the layer's rectangles count a frame around the drawing area
  // (the style's as of its last frame change, ApplyFrame).
  bool framed = true;
  bool destroyed = false;
  int reportedWidth = -1;  // the last size told to the window procedure
  int reportedHeight = -1;
  int pixelFormat = 0;
  // Why the window has no OpenGL (the display offers none, or no visual of
  // the layer's pixel format), or empty: it was made for OpenGL.
  std::string noOpenGl;
  int contexts = 0;             // rendering contexts created on its device context
  bool focusEventSeen = false;  // a focus change arrived while settling
  bool placementDue = false;    // a frame change not yet asked of the server
  // Each back end's own part.
  X11Window x11;
  SdlWindow sdl;
};

// ---- The layer's state ------------------------------------------------------

// Everything the layer keeps between calls, in one place (video.cpp holds it),
// grouped by the file that looks after it.
struct State {
  // video.cpp
  bool videoStarted = false;
  bool videoFailed = false;
  const Backend* backend = nullptr;
  void* sdlModule = nullptr;            // the SDL back end's module, once loaded
  const Backend* sdlBackend = nullptr;  // its table, linked in or from the module
  // windows.cpp
  struct WindowClass {
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    ATOM atom = 0;
  };
  std::map<std::string, WindowClass> classes;
  std::map<int, std::unique_ptr<Window>> windows;
  int nextWindowId = 1;
  ATOM nextAtom = 0xC000;
  // geometry.cpp: frame sizes of a decorated window, as the window manager
  // last reported them.
  Frame decoratedFrame;
  // messages.cpp
  std::deque<MSG> queue;
  // focus.cpp: the active window, and the activation to check and when
  // (Ticks, see CheckActivationLater).
  int activeWindowId = 0;
  int checkedWindowId = 0;
  uint64_t checkAt = 0;
  // opengl.cpp
  struct Context {
    void* native = nullptr;
    int windowId = 0;
  };
  std::map<int, Context> contexts;
  int nextContextId = 1;
  // The back ends' own.
  X11State x11;
  SdlState sdl;
};

extern State state;

// ---- Video start-up (video.cpp) -------------------------------------------

// Opens the display on first use, through the chosen back end; false (with
// the reason on stderr) when it cannot.
bool EnsureVideo();
void ShutDown();

// ---- Windows and classes (windows.cpp) ------------------------------------

// The live window behind a handle, or null (unknown or destroyed).
Window* FindWindow(HWND handle);
// Any window ever created under that id, destroyed ones included.
Window* FindAnyWindow(int id);
// Calls `visit` for each window that is not destroyed and has its native one.
void ForEachLiveWindow(const std::function<void(Window& window)>& visit);
HWND HandleOf(const Window& window);
// A window whose native window still exists (destroyed ones kept for a
// context included), or null.
Window* AnyNativeWindow();
void ReleaseNativeWindowIfUnused(Window& window);
// Destroys every native window and forgets every window and class.
void ReleaseAllWindows();

// ---- Frames, the primary screen and placement (geometry.cpp) ---------------

// Whether a style asks for the window manager's decorations.
bool Decorated(DWORD style);
// The frame a decorated window gets, as the window manager last reported it
// (0 until it has).
Frame DecoratedFrame();
void SetDecoratedFrame(const Frame& frame);
// The frame around this window now: the decorated one, or none.
Frame FrameOf(const Window& window);
bool NonZero(const Frame& frame);
RECT Grow(const RECT& rect, const Frame& frame);
RECT Shrink(const RECT& rect, const Frame& frame);
bool Same(const RECT& a, const RECT& b);

// The primary screen in screen coordinates (its corner is 0,0): what
// GetSystemMetrics reports and what a full-screen window covers.
RECT PrimaryScreen();
// Where the root window has that corner: root coordinates are screen
// coordinates plus this corner.
POINT PrimaryCorner();

// Puts the drawing area at `target` (screen coordinates) and waits until the
// server has it there; `fullScreen` asks for the window manager's full-screen
// state instead.
void Place(Window& window, const RECT& target, bool fullScreen);
// Makes a style set by SetWindowLongA take effect, keeping the outer
// rectangle, as SWP_FRAMECHANGED does.
void ApplyFrame(Window& window);
// Asks the server for the drawing area of each frame change no placement has
// followed; the program's loop calls it when it goes back to its messages.
void PlaceDueFrames();
void SetTopmost(Window& window, bool topmost);
// Maps the window (the first time: then settles its place).
void Map(Window& window);
// Iconifies a mapped window through the window manager and, once done,
// reports it.
void Minimise(Window& window);
// Brings back a minimised window to the place and state it had.
void Restore(Window& window);

// ---- Focus (focus.cpp) ------------------------------------------------------

// The window that the layer treats as active, or 0.
int ActiveWindowId();
// Activation and deactivation by the layer's own calls: sent at once.
void SendActivate(Window& window);
void SendDeactivate(Window& window);
// Focus changes the window manager made: queued as WM_ACTIVATE messages.
void QueueActivate(Window& window);
void QueueDeactivate(Window& window);
// The window is going: it is no longer the active one, and nobody is told.
void ForgetFocus(const Window& window);
// Brings the focus bookkeeping in line with the display after a placement,
// during which focus events were only noted.
void ReconcileFocus(Window& window);
// An activating ShowWindow's promise, checked a while later against the real
// focus (a deactivation is queued where the window manager kept it
// elsewhere); CheckActivation runs with each pumping of events.
void CheckActivationLater(Window& window);
void CheckActivation();

// ---- Contexts (opengl.cpp) --------------------------------------------------

// Deletes every rendering context, current or not.
void DeleteAllContexts();

// ---- The message queue (messages.cpp) ---------------------------------------

// Calls the window procedure at once, as SendMessage does.
LRESULT Send(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Appends a message to the queue.
void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Whether an activation of the window waits in the queue.
bool ActivationQueued(const Window& window);
// Sends WM_SIZE when the drawing area differs from what the window procedure
// was last told; QueueSizeIfChanged queues it instead.
void ReportSize(Window& window);
void QueueSizeIfChanged(Window& window);

// What the back ends' events become (`settling`: inside a placement call of
// the layer, where geometry and focus only update the layer's knowledge).
void OnMoved(Window& window, int rootX, int rootY);
void OnResized(Window& window, int width, int height, bool settling);
void OnMinimised(Window& window, bool settling);
void OnRestored(Window& window, bool settling);
void OnFocus(Window& window, bool gained, bool settling);
void OnClose(Window& window);
// A key the display delivered (null window: the active one): its Windows
// virtual-key code (0: ignored), scan code, press or release, whether it
// repeats a held key and whether Alt is held with it.
void OnKey(Window* window, WPARAM virtualKey, unsigned scanCode, bool down, bool repeat, bool alt);

// Takes the display's pending events into the queue.
void PumpEvents(bool settling);
// Blocks until the display may have new events or `timeoutMs` passes (-1: no
// limit), using no processor time.
void WaitForEvents(int timeoutMs);

// ---- Waiting ----------------------------------------------------------------

// Pumps events, waiting at most until the Ticks time `end` (or `timeoutMs` in
// all), until `done` holds.
template <typename Done>
bool SettleUntil(uint64_t end, Done done) {
  for (;;) {
    PumpEvents(true);
    if (done()) return true;
    const uint64_t now = Ticks();
    if (now >= end) return false;
    WaitForEvents(static_cast<int>(end - now < 5 ? end - now : 5));
  }
}

template <typename Done>
bool Settle(int timeoutMs, Done done) {
  return SettleUntil(Ticks() + static_cast<uint64_t>(timeoutMs), done);
}

}  // namespace layer
