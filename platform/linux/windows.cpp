// Windows and window classes of the Linux layer, over SDL2 on X11.
//
// Provides RegisterClassExA / UnregisterClassA, LoadIconA / LoadCursorA (the
// standard handles), CreateWindowExA, ShowWindow, UpdateWindow, MoveWindow,
// SetWindowPos, GetWindowRect / GetClientRect, GetWindowLongA /
// SetWindowLongA (style and extended style), GetSystemMetrics (size of the
// primary screen), SetRect, AdjustWindowRectEx and DefWindowProcA (WM_CLOSE
// destroys the window, which sends WM_DESTROY).
//
// How Windows behaviour is reproduced on X11:
// - Frames are the window manager's own: a style with a caption or sizing
//   border gets the window manager's decorations, any other style none.
//   AdjustWindowRectEx uses the frame sizes the window manager reported for a
//   decorated window: its estimate for the first window, asked for before it
//   is mapped (_NET_REQUEST_FRAME_EXTENTS), then the real frame of a mapped
//   one (0 without a window manager). The drawing area is what the layer
//   places, so a rectangle grown by AdjustWindowRectEx and handed to
//   MoveWindow puts the drawing area exactly where it was asked, and the first
//   ShowWindow settles that place once the real frame is known.
// - WM_SIZE is sent before CreateWindowExA, MoveWindow, ShowWindow and
//   SetWindowPos return, with the size the window really got; an activating
//   ShowWindow sends WM_ACTIVATE (1) too. Later changes by the window manager
//   arrive as queued messages.
// - A borderless pop-up placed over the whole primary screen enters the
//   window manager's full-screen state (no display-mode change), which covers
//   panels; restyled and placed elsewhere it leaves it. HWND_TOPMOST and
//   HWND_NOTOPMOST switch the window manager's "above" state. Without a window
//   manager the same geometry is set directly.
// - Windows are never resizable by the user (the program asks for none).
//
// Left out: icons and cursors (the handles are placeholders), child windows,
// menus, paint messages, WS_EX_CLIENTEDGE's inner edge, maximising, z-order
// other than the top-most band, activation by SetWindowPos (the program only
// places its active window), and minimising without a window manager (X11
// has none to do it).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/layer.h"
#include "platform/linux/x11.h"

namespace layer {
namespace {

constexpr UINT kCreateMessage = 0x0001;  // WM_CREATE
constexpr DWORD kDecoration = WS_CAPTION | WS_THICKFRAME;
constexpr int kSettleMs = 500;

// The record WM_CREATE points to, laid out as Windows' CREATESTRUCTA.
struct CreateStruct {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct WindowClass {
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
};

std::map<std::string, WindowClass> classes;
std::map<int, std::unique_ptr<Window>> windows;
int nextWindowId = 1;
ATOM nextAtom = 0xC000;
int activeWindowId = 0;
bool videoStarted = false;
bool videoFailed = false;
// Frame sizes of a decorated window, as the window manager last reported them.
Frame decoratedFrame;

bool Decorated(DWORD style) { return (style & kDecoration) != 0; }

Frame FrameOf(const Window& window) { return window.bordered ? decoratedFrame : Frame{}; }

RECT Grow(const RECT& rect, const Frame& frame) {
  return {rect.left - frame.left, rect.top - frame.top, rect.right + frame.right, rect.bottom + frame.bottom};
}

RECT Shrink(const RECT& rect, const Frame& frame) {
  return {rect.left + frame.left, rect.top + frame.top, rect.right - frame.right, rect.bottom - frame.bottom};
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT PrimaryScreen() {
  SDL_Rect bounds{0, 0, 0, 0};
  if (!EnsureVideo() || SDL_GetDisplayBounds(0, &bounds) != 0) return {0, 0, 0, 0};
  return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

// Where the server has the drawing area now; falls back to SDL's idea of it.
RECT RealClient(const Window& window) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  if (!X11ClientGeometry(window.sdl, x, y, width, height)) {
    SDL_GetWindowPosition(window.sdl, &x, &y);
    SDL_GetWindowSize(window.sdl, &width, &height);
  }
  return {x, y, x + width, y + height};
}

Frame SdlBorders(const Window& window) {
  Frame frame;
  if (SDL_GetWindowBordersSize(window.sdl, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) return Frame{};
  return frame;
}

bool NonZero(const Frame& frame) { return frame.top != 0 || frame.left != 0 || frame.bottom != 0 || frame.right != 0; }

// Waits until the window manager has put decorations on (or taken them off)
// and SDL knows the new frame, so that SDL's own placement uses it.
void SettleBorders(Window& window, bool bordered) {
  if (!window.shown || !HasWindowManager()) return;
  Settle(kSettleMs, [&] { return NonZero(SdlBorders(window)) == bordered; });
  if (bordered) {
    const Frame frame = SdlBorders(window);
    if (NonZero(frame)) decoratedFrame = frame;
  }
}

void MoveSdlWindow(Window& window, const RECT& target) {
  const RECT real = RealClient(window);
  const int width = std::max<int>(1, target.right - target.left);
  const int height = std::max<int>(1, target.bottom - target.top);
  if (real.right - real.left != width || real.bottom - real.top != height) SDL_SetWindowSize(window.sdl, width, height);
  if (real.left != target.left || real.top != target.top) SDL_SetWindowPosition(window.sdl, target.left, target.top);
}

// Puts the drawing area at `target` (screen coordinates) and waits until the
// server has it there. `fullScreen` asks for the window manager's full-screen
// state instead of a plain placement.
void Place(Window& window, const RECT& target, bool fullScreen) {
  if (!window.shown) {
    // Not mapped yet: the window manager places it when it is shown.
    window.client = target;
    MoveSdlWindow(window, target);
    return;
  }
  const bool managed = HasWindowManager();
  if (fullScreen && managed) {
    if (!window.fullScreen) {
      SDL_SetWindowFullscreen(window.sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
      window.fullScreen = true;
    }
    Settle(kSettleMs, [&] { return Same(RealClient(window), target); });
  } else {
    if (window.fullScreen) {
      const RECT screen = RealClient(window);
      SDL_SetWindowFullscreen(window.sdl, 0);
      window.fullScreen = false;
      Settle(kSettleMs, [&] { return !Same(RealClient(window), screen); });
    }
    MoveSdlWindow(window, target);
    Settle(kSettleMs, [&] { return Same(RealClient(window), target); });
    const RECT real = RealClient(window);
    if (!Same(real, target) && real.right - real.left == target.right - target.left) {
      // The window manager put it elsewhere (a frame it had not reported yet):
      // correct by the difference once.
      SDL_SetWindowPosition(window.sdl, target.left + (target.left - real.left), target.top + (target.top - real.top));
      Settle(kSettleMs, [&] { return Same(RealClient(window), target); });
    }
  }
  PumpEvents(true);
  if (!window.minimised) window.client = RealClient(window);
  ReconcileFocus(window);
}

void SetTopmost(Window& window, bool topmost) {
  if (window.topmost == topmost) return;
  window.topmost = topmost;
  SDL_SetWindowAlwaysOnTop(window.sdl, topmost ? SDL_TRUE : SDL_FALSE);
}

// Makes a style set by SetWindowLongA take effect, keeping the outer
// rectangle as it is, as SWP_FRAMECHANGED does.
void ApplyFrame(Window& window) {
  const bool bordered = Decorated(window.style);
  if (bordered == window.bordered) return;
  const RECT outer = Grow(window.client, FrameOf(window));
  if (window.fullScreen) {
    const RECT screen = RealClient(window);
    SDL_SetWindowFullscreen(window.sdl, 0);
    window.fullScreen = false;
    Settle(kSettleMs, [&] { return !Same(RealClient(window), screen); });
  }
  SDL_SetWindowBordered(window.sdl, bordered ? SDL_TRUE : SDL_FALSE);
  window.bordered = bordered;
  SettleBorders(window, bordered);
  Place(window, Shrink(outer, FrameOf(window)), false);
}

void Activate(Window& window) {
  if (activeWindowId == window.id) return;
  if (Window* previous = FindAnyWindow(activeWindowId); previous != nullptr && !previous->destroyed) {
    activeWindowId = 0;
    Send(*previous, WM_ACTIVATE, WA_INACTIVE, 0);
  }
  activeWindowId = window.id;
  Send(window, WM_ACTIVATE, WA_ACTIVE, 0);
}

void Deactivate(Window& window) {
  if (activeWindowId != window.id) return;
  activeWindowId = 0;
  Send(window, WM_ACTIVATE, WA_INACTIVE | (window.minimised ? WPARAM{1} << 16 : 0), 0);
}

// Maps the window the first time, then settles its place now that the window
// manager's frame is known.
void Map(Window& window) {
  if (window.shown) {
    SDL_ShowWindow(window.sdl);
    return;
  }
  window.shown = true;
  const RECT wanted = window.client;
  const Frame frame = FrameOf(window);
  if (NonZero(frame) && HasWindowManager()) {
    // The window manager puts the frame's corner where the window stands, so
    // the drawing area lands at its place from the first moment.
    SDL_SetWindowPosition(window.sdl, wanted.left - frame.left, wanted.top - frame.top);
  }
  SDL_ShowWindow(window.sdl);
  if (window.bordered) SettleBorders(window, true);
  Place(window, wanted, false);
}

void Minimise(Window& window) {
  if (!window.shown || !HasWindowManager()) return;
  SDL_MinimizeWindow(window.sdl);
  window.minimised = true;
  ReportSize(window);
  Deactivate(window);
}

void DestroyWindow(Window& window) {
  if (window.destroyed) return;
  SDL_HideWindow(window.sdl);
  window.style &= ~WS_VISIBLE;
  if (activeWindowId == window.id) activeWindowId = 0;
  Send(window, WM_DESTROY, 0, 0);
  window.destroyed = true;
  ReleaseSdlWindowIfUnused(window);
}

}  // namespace

bool EnsureVideo() {
  if (videoStarted) return true;
  if (videoFailed) return false;
  // The program handles its own focus loss and ends only through its window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Only a real display will do; SDL would otherwise fall back to a driver
  // without one. SDL_VIDEODRIVER, when set, still chooses.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") != nullptr ? "x11,wayland" : "x11");
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", SDL_GetError());
    videoFailed = true;
    return false;
  }
  X11ToleratesVanishedWindows();
  // The one pixel format the layer offers: double-buffered RGBA with at least
  // 8 bits a colour and 16 depth bits, on a compatibility context. X11 fixes
  // it when the window is created, so it is asked for here.
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  videoStarted = true;
  return true;
}

void DeleteAllContexts();

void ShutDown() {
  DeleteAllContexts();
  for (auto& [id, window] : windows) {
    if (window->sdl != nullptr) SDL_DestroyWindow(window->sdl);
    window->sdl = nullptr;
  }
  windows.clear();
  classes.clear();
  if (videoStarted) SDL_Quit();
  videoStarted = false;
}

Window* FindAnyWindow(int id) {
  const auto found = windows.find(id);
  return found == windows.end() ? nullptr : found->second.get();
}

Window* FindWindow(HWND handle) {
  const auto id = reinterpret_cast<LONG_PTR>(handle);
  if (id <= 0 || id > nextWindowId) return nullptr;
  Window* window = FindAnyWindow(static_cast<int>(id));
  return window != nullptr && !window->destroyed ? window : nullptr;
}

Window* FindBySdlId(Uint32 sdlId) {
  for (auto& [id, window] : windows) {
    if (!window->destroyed && window->sdl != nullptr && SDL_GetWindowID(window->sdl) == sdlId) return window.get();
  }
  return nullptr;
}

HWND HandleOf(const Window& window) { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(window.id)); }

void ReleaseSdlWindowIfUnused(Window& window) {
  if (!window.destroyed || window.contexts > 0 || window.sdl == nullptr) return;
  SDL_DestroyWindow(window.sdl);
  window.sdl = nullptr;
}

bool HasWindowManager() {
  for (auto& [id, window] : windows) {
    if (window->sdl != nullptr) return X11HasWindowManager(window->sdl);
  }
  return false;
}

void WaitForEvents(int timeoutMs, bool settling) {
  for (auto& [id, window] : windows) {
    if (window->sdl != nullptr) {
      if (X11WaitForInput(window->sdl, timeoutMs)) return;
      break;
    }
  }
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, timeoutMs) == 1) HandleEvent(event, settling);
}

void ReconcileAllFocus() {
  for (auto& [id, window] : windows) {
    if (window->focusEventSeen && !window->destroyed) ReconcileFocus(*window);
  }
}

int ActiveWindowId() { return activeWindowId; }
void SetActiveWindowId(int id) { activeWindowId = id; }

}  // namespace layer

using namespace layer;

extern "C" {

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) || windowClass->lpfnWndProc == nullptr ||
      windowClass->lpszClassName == nullptr) {
    return 0;
  }
  const std::string name = windowClass->lpszClassName;
  if (classes.count(name) != 0) return 0;
  classes[name] = WindowClass{windowClass->lpfnWndProc, windowClass->hInstance, nextAtom};
  return nextAtom++;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  if (className == nullptr) return FALSE;
  const auto found = classes.find(className);
  if (found == classes.end() || found->second.instance != instance) return FALSE;
  // As on Windows, a class stays while a window of it exists.
  for (auto& [id, window] : windows) {
    if (!window->destroyed && window->className == className) return FALSE;
  }
  classes.erase(found);
  return TRUE;
}

HICON WINAPI LoadIconA(HINSTANCE /*instance*/, LPCSTR name) { return reinterpret_cast<HICON>(const_cast<char*>(name)); }

HCURSOR WINAPI LoadCursorA(HINSTANCE /*instance*/, LPCSTR name) {
  return reinterpret_cast<HCURSOR>(const_cast<char*>(name));
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND /*parent*/, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (className == nullptr) return nullptr;
  const auto found = classes.find(className);
  if (found == classes.end()) return nullptr;
  if (!EnsureVideo()) return nullptr;

  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL;
  if (!Decorated(style)) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* sdl =
      SDL_CreateWindow(windowName != nullptr ? windowName : "", x, y, std::max(1, width), std::max(1, height), flags);
  if (sdl == nullptr) {
    std::fprintf(stderr, "opengl_gdiplus: cannot create a window: %s\n", SDL_GetError());
    return nullptr;
  }

  if (Decorated(style) && !NonZero(decoratedFrame)) {
    // Before any window has been mapped, the window manager's estimate of its
    // frame, so that AdjustWindowRectEx is right from the start.
    Frame estimate;
    if (X11RequestFrameExtents(sdl, 200, estimate.top, estimate.left, estimate.bottom, estimate.right)) {
      decoratedFrame = estimate;
    }
  }

  auto window = std::make_unique<Window>();
  window->id = nextWindowId++;
  window->sdl = sdl;
  window->proc = found->second.proc;
  window->className = className;
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle & ~WS_EX_TOPMOST;
  window->bordered = Decorated(style);
  window->client = Shrink({x, y, x + std::max(0, width), y + std::max(0, height)}, FrameOf(*window));
  if (window->client.right < window->client.left) window->client.right = window->client.left;
  if (window->client.bottom < window->client.top) window->client.bottom = window->client.top;
  Window& created = *window;
  windows[created.id] = std::move(window);

  CreateStruct create{param,      instance,  menu,   nullptr, height, width, y, x, static_cast<LONG>(style),
                      windowName, className, exStyle};
  if (Send(created, kCreateMessage, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(created);
    return nullptr;
  }
  ReportSize(created);
  if ((style & WS_VISIBLE) != 0) ShowWindow(HandleOf(created), SW_SHOWNORMAL);
  return HandleOf(created);
}

BOOL WINAPI ShowWindow(HWND handle, int showCommand) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return FALSE;
  const BOOL wasVisible = (window->style & WS_VISIBLE) != 0 ? TRUE : FALSE;
  switch (showCommand) {
    case SW_HIDE:
      SDL_HideWindow(window->sdl);
      window->style &= ~WS_VISIBLE;
      Deactivate(*window);
      break;
    case 2:  // SW_SHOWMINIMIZED
    case SW_MINIMIZE:
    case 7:  // SW_SHOWMINNOACTIVE
      window->style |= WS_VISIBLE;
      Map(*window);
      Minimise(*window);
      break;
    case 4:  // SW_SHOWNOACTIVATE
    case 8:  // SW_SHOWNA
      window->style |= WS_VISIBLE;
      Map(*window);
      ReportSize(*window);
      break;
    default:  // SW_SHOWNORMAL, SW_SHOW, SW_RESTORE, SW_SHOWDEFAULT, SW_SHOWMAXIMIZED
      window->style |= WS_VISIBLE;
      Activate(*window);
      Map(*window);
      if (window->minimised) {
        SDL_RestoreWindow(window->sdl);
        window->minimised = false;
        Place(*window, window->client, window->fullScreen);
      }
      SDL_RaiseWindow(window->sdl);
      ReportSize(*window);
      break;
  }
  return wasVisible;
}

BOOL WINAPI UpdateWindow(HWND handle) { return FindWindow(handle) != nullptr ? TRUE : FALSE; }

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL /*repaint*/) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return FALSE;
  const RECT outer{x, y, x + std::max(0, width), y + std::max(0, height)};
  const RECT target = Shrink(outer, FrameOf(*window));
  Place(*window, target, !window->bordered && Same(target, PrimaryScreen()));
  ReportSize(*window);
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return FALSE;
  if ((flags & SWP_SHOWWINDOW) != 0) {
    window->style |= WS_VISIBLE;
    Map(*window);
  }
  if ((flags & SWP_FRAMECHANGED) != 0) ApplyFrame(*window);
  if (insertAfter == HWND_TOPMOST) SetTopmost(*window, true);
  if (insertAfter == HWND_NOTOPMOST) SetTopmost(*window, false);

  RECT outer = Grow(window->client, FrameOf(*window));
  if ((flags & SWP_NOMOVE) == 0) {
    outer = {x, y, x + (outer.right - outer.left), y + (outer.bottom - outer.top)};
  }
  if ((flags & SWP_NOSIZE) == 0) {
    outer.right = outer.left + std::max(0, width);
    outer.bottom = outer.top + std::max(0, height);
  }
  const RECT target = Shrink(outer, FrameOf(*window));
  const bool fullScreen = !window->bordered && Same(target, PrimaryScreen());
  if (!Same(target, window->client) || fullScreen != window->fullScreen) Place(*window, target, fullScreen);
  ReportSize(*window);
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND handle, LPRECT rect) {
  Window* window = FindWindow(handle);
  if (window == nullptr || rect == nullptr) return FALSE;
  *rect = Grow(window->client, FrameOf(*window));
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
  Window* window = FindWindow(handle);
  if (window == nullptr || rect == nullptr) return FALSE;
  if (window->minimised) {
    *rect = {0, 0, 0, 0};
  } else {
    *rect = {0, 0, window->client.right - window->client.left, window->client.bottom - window->client.top};
  }
  return TRUE;
}

LONG WINAPI GetWindowLongA(HWND handle, int index) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(window->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(window->exStyle | (window->topmost ? WS_EX_TOPMOST : 0));
  return 0;
}

LONG WINAPI SetWindowLongA(HWND handle, int index, LONG value) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return 0;
  const LONG previous = GetWindowLongA(handle, index);
  // As on Windows, the new styles take effect on the frame with the next
  // SetWindowPos(SWP_FRAMECHANGED); the top-most bit only through SetWindowPos.
  if (index == GWL_STYLE) window->style = static_cast<DWORD>(value);
  if (index == GWL_EXSTYLE) window->exStyle = static_cast<DWORD>(value) & ~WS_EX_TOPMOST;
  return previous;
}

int WINAPI GetSystemMetrics(int index) {
  const RECT screen = PrimaryScreen();
  if (index == SM_CXSCREEN) return screen.right - screen.left;
  if (index == SM_CYSCREEN) return screen.bottom - screen.top;
  return 0;
}

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (rect == nullptr) return FALSE;
  *rect = {left, top, right, bottom};
  return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL /*menu*/, DWORD /*exStyle*/) {
  if (rect == nullptr) return FALSE;
  if (Decorated(style)) *rect = Grow(*rect, decoratedFrame);
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_CLOSE) {
    if (Window* window = FindWindow(handle)) DestroyWindow(*window);
  }
  return 0;
}

}  // extern "C"
