// The Linux layer's own shared state: the windows it manages, the back end
// it runs on, the one message queue, and the helpers the layer files share,
// grouped by the file that provides them. Nothing here is seen by the
// program; app/ and graphics/ only see the Windows declarations.
#pragma once

#include <SDL2/SDL.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/x11/state.h"
#include "platform/platform.h"

namespace layer {

struct Window;

// ---- The back end (x11/, wayland/) -----------------------------------------

// What the layer does its own way on each display server, chosen once when
// SDL's video has started, after the driver SDL took (video.cpp). The common
// code calls these and never asks which back end it runs on. An operation a
// back end leaves out does what its default here says.
struct Backend {
  const char* name = "";  // SDL's video driver: "x11" or "wayland"
  // Right after SDL's video has started; before it stops.
  void (*start)() = [] {};
  void (*stop)() = [] {};
  // A window just created, hidden, before its drawing area is worked out.
  void (*created)(Window& window) = [](Window&) {};
  // Placement: what Place, ApplyFrame, PlaceDueFrames, Map, Minimise and
  // Restore below do (geometry.cpp hands each call on).
  void (*place)(Window& window, const RECT& target, bool fullScreen);
  void (*applyFrame)(Window& window);
  void (*placeDueFrames)() = [] {};
  void (*map)(Window& window);
  void (*minimise)(Window& window);
  void (*restore)(Window& window);
  // The window has the focus again (focus.cpp tells it).
  void (*activated)(Window& window) = [](Window&) {};
  // SDL_PollEvent, and a wait for the display's next input: false where the
  // back end cannot wait itself, and SDL_WaitEventTimeout waits instead.
  int (*pollEvent)(SDL_Event& event) = [](SDL_Event& event) { return SDL_PollEvent(&event); };
  bool (*waitForInput)(int timeoutMs) = [](int) { return false; };
  // Around the layer's OpenGL calls (see GlCalls): the display's errors
  // meanwhile are the calls' own. beginGlCalls takes a window on the display,
  // or null before the first exists; endGlCalls, a window the calls made, if
  // any, and returns the first error the display reported since the
  // matching beginGlCalls, in the display's words, or empty. They nest.
  void (*beginGlCalls)(SDL_Window* window) = [](SDL_Window*) {};
  std::string (*endGlCalls)(SDL_Window* made) = [](SDL_Window*) { return std::string(); };
};

extern const Backend kX11Backend;      // x11/backend.cpp
extern const Backend kWaylandBackend;  // wayland/backend.cpp

// The back end SDL's video runs on; only once it has started.
const Backend& CurrentBackend();

// The layer's OpenGL calls, from its construction to Finish (or its end):
// errors the display reports meanwhile (X errors of GLX, which would
// otherwise end the process) are caught and handed to Finish, so that the
// call fails with them as its cause. Only while SDL's video runs.
class GlCalls {
 public:
  explicit GlCalls(SDL_Window* window) { CurrentBackend().beginGlCalls(window); }
  ~GlCalls() { Finish(); }
  GlCalls(const GlCalls&) = delete;
  GlCalls& operator=(const GlCalls&) = delete;

  // The first error caught, or empty; `made` is a window the calls made (the
  // way to the display when there was none before).
  std::string Finish(SDL_Window* made = nullptr) {
    if (finished_) return std::string();
    finished_ = true;
    return CurrentBackend().endGlCalls(made);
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
  SDL_Window* sdl = nullptr;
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
  // The frame: whether the layer's rectangles count one around the drawing
  // area (the style's as of its last frame change, ApplyFrame); whether the
  // window manager was last asked for decorations; and whether SDL believes
  // it has them (x11/placement.cpp's SetSdlBordered).
  bool framed = true;
  bool decorationsAsked = true;
  bool sdlDecorated = true;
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
};

// ---- The layer's state ------------------------------------------------------

// Everything the layer keeps between calls, in one place (video.cpp holds it),
// grouped by the file that looks after it. Left beside their handlers: the
// handlers the layer chains to (SIGSEGV's in video.cpp, Xlib's error handler
// in x11/server.cpp), and the noted failure reason (failure_reason.h).
struct State {
  // video.cpp
  bool videoStarted = false;
  bool videoFailed = false;
  const Backend* backend = nullptr;
  void* warmedDriver[3] = {};  // the OpenGL driver's libraries, opened early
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
  // (SDL_GetTicks64, see CheckActivationLater).
  int activeWindowId = 0;
  int checkedWindowId = 0;
  Uint64 checkAt = 0;
  // opengl.cpp
  struct Context {
    SDL_GLContext sdl = nullptr;
    int windowId = 0;
  };
  std::map<int, Context> contexts;
  int nextContextId = 1;
  // The back ends' own.
  X11State x11;
  struct Wayland {
    // wayland/placement.cpp: the layer's syncs, by number (see
    // AwaitCompositor).
    unsigned long syncsAsked = 0;
    unsigned long syncsAnswered = 0;
  } wayland;
};

extern State state;

// ---- Video start-up (video.cpp) -------------------------------------------

// Starts SDL's video on first use, and chooses the back end; false (with the
// reason on stderr) when no display can be opened.
bool EnsureVideo();
void ShutDown();
// SDL_Init(SDL_INIT_VIDEO), with a note on standard error should SDL crash
// inside it.
int StartSdlVideo();

// ---- Windows and classes (windows.cpp) ------------------------------------

// The live window behind a handle, or null (unknown or destroyed).
Window* FindWindow(HWND handle);
// Any window ever created under that id, destroyed ones included.
Window* FindAnyWindow(int id);
Window* FindBySdlId(Uint32 sdlId);
// Calls `visit` for each window that is not destroyed.
void ForEachLiveWindow(const std::function<void(Window& window)>& visit);
HWND HandleOf(const Window& window);
// An SDL window that still exists (destroyed ones kept for a context
// included), or null: the way to the display connection.
SDL_Window* AnySdlWindow();
void ReleaseSdlWindowIfUnused(Window& window);
// Destroys every SDL window and forgets every window and class.
void ReleaseAllWindows();

// ---- Frames, the primary screen and placement (geometry.cpp) ---------------

// Whether a style asks for the window manager's decorations.
bool Decorated(DWORD style);
// The frame a decorated window gets, as the window manager last reported it
// (0 until it has).
Frame DecoratedFrame();
// Records the window manager's estimate of that frame before any window is
// mapped.
void SetDecoratedFrame(const Frame& frame);
// The frame around this window now: the decorated one, or none.
Frame FrameOf(const Window& window);
bool NonZero(const Frame& frame);
RECT Grow(const RECT& rect, const Frame& frame);
RECT Shrink(const RECT& rect, const Frame& frame);
bool Same(const RECT& a, const RECT& b);

// The primary screen in screen coordinates: what GetSystemMetrics reports and
// what a full-screen window covers. Screen coordinates are Windows': the
// primary screen's top-left corner is 0,0, other monitors lie around it.
RECT PrimaryScreen();
// Where X has that corner: X puts the primary output anywhere in the root
// window. Root coordinates are screen coordinates plus this corner.
POINT PrimaryCorner();

// Puts the drawing area at `target` (screen coordinates) and waits until the
// server has it there. `fullScreen` asks for the window manager's full-screen
// state instead of a plain placement.
void Place(Window& window, const RECT& target, bool fullScreen);
// Makes a style set by SetWindowLongA take effect, keeping the outer
// rectangle as it is, as SWP_FRAMECHANGED does.
void ApplyFrame(Window& window);
// Asks the server for the drawing area of each frame change that no
// placement has followed (see ApplyFrame); the program's loop calls it when
// it goes back to its messages.
void PlaceDueFrames();
void SetTopmost(Window& window, bool topmost);
// Maps the window (the first time: then settles its place, now that the
// window manager's frame is known).
void Map(Window& window);
// Iconifies a mapped window through the window manager and, once the window
// manager has done it, reports it (see x11/placement.cpp).
void Minimise(Window& window);
// Brings back a minimised window to the place and state it had.
void Restore(Window& window);

// ---- Waiting (layer.h) -------------------------------------------------------

// Pumps events, waiting at most `timeoutMs` in total (or until the
// SDL_GetTicks64 time `end`), until `done` holds.
template <typename Done>
bool Settle(int timeoutMs, Done done);
template <typename Done>
bool SettleUntil(Uint64 end, Done done);

// ---- Focus (focus.cpp) ------------------------------------------------------

// The window that the layer treats as active, or 0.
int ActiveWindowId();
// Activation by the layer's own calls (an activating ShowWindow): the window
// procedures hear of it before the call returns, the previously active window
// first, as on Windows.
void SendActivate(Window& window);
// Deactivation by the layer's own calls (hiding, minimising), told at once.
void SendDeactivate(Window& window);
// Focus changes the window manager made: queued as WM_ACTIVATE messages, in
// the order they happened, for the program's loop to take.
void QueueActivate(Window& window);
void QueueDeactivate(Window& window);
// The window is going: it is no longer the active one, and nobody is told.
void ForgetFocus(const Window& window);
// Brings the layer's focus bookkeeping in line with SDL after a placement,
// during which focus events were only noted.
void ReconcileFocus(Window& window);
// An activating ShowWindow's activation is the layer's promise, which the
// window manager may not keep (focus-stealing prevention, or a window that
// takes no focus): the window then never gets the focus, and SDL, which
// reports only changes, says nothing. A while after the show, once the window
// manager has had time to hand the focus over, CheckActivation queues a
// deactivation if the window still lacks the focus; it runs with each
// pumping of events.
void CheckActivationLater(Window& window);
void CheckActivation();

// ---- Wayland's start-up guard (wayland/guards.cpp) --------------------------

// False, with the reason, where SDL would start its Wayland driver on a
// compositor it crashes on (one without a seat).
bool WaylandCanStart(const char*& reason);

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
// was last told.
void ReportSize(Window& window);
// Queues WM_SIZE instead, for changes the window manager made on its own.
void QueueSizeIfChanged(Window& window);

// Takes SDL's pending events into the queue. While `settling` is set (inside
// a placement call of the layer), geometry and focus events only update the
// layer's knowledge: the call itself reports the outcome.
void PumpEvents(bool settling);
void HandleEvent(const SDL_Event& event, bool settling);
// Blocks until SDL may have new events or `timeoutMs` passes (-1: no limit),
// using no processor time: on the display connection where the back end can
// (x11/backend.cpp), else in SDL_WaitEventTimeout.
void WaitForEvents(int timeoutMs, bool settling);

template <typename Done>
bool SettleUntil(Uint64 end, Done done) {
  for (;;) {
    PumpEvents(true);
    if (done()) return true;
    const Uint64 now = SDL_GetTicks64();
    if (now >= end) return false;
    WaitForEvents(static_cast<int>(end - now < 5 ? end - now : 5), true);
  }
}

template <typename Done>
bool Settle(int timeoutMs, Done done) {
  return SettleUntil(SDL_GetTicks64() + static_cast<Uint64>(timeoutMs), done);
}

}  // namespace layer
