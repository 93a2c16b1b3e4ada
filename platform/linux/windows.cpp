// Windows and window classes of the Linux layer, over the back end, which
// makes and places the native windows: RegisterClassExA / UnregisterClassA,
// LoadIconA / LoadCursorA, CreateWindowExA, ShowWindow, UpdateWindow,
// MoveWindow, SetWindowPos, GetWindowRect / GetClientRect, GetWindowLongA /
// SetWindowLongA, GetSystemMetrics, SetRect, AdjustWindowRectEx and
// DefWindowProcA, and the registry behind the handles. How the calls deliver
// WM_SIZE and WM_ACTIVATE before they return, and how frames and full screen
// work: docs/linux-layer.md.
//
// Left out: icons and cursors (placeholder handles), child windows, menus,
// paint messages, WS_EX_CLIENTEDGE's inner edge, maximising, z-order other
// than the top-most band, activation by SetWindowPos.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr UINT kCreateMessage = 0x0001;  // WM_CREATE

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

using WindowClass = State::WindowClass;

auto& classes = state.classes;
auto& windows = state.windows;
int& nextWindowId = state.nextWindowId;
ATOM& nextAtom = state.nextAtom;

void DestroyWindow(Window& window) {
  if (window.destroyed) return;
  CurrentBackend().hide(window);
  window.style &= ~WS_VISIBLE;
  ForgetFocus(window);
  Send(window, WM_DESTROY, 0, 0);
  window.destroyed = true;
  ReleaseNativeWindowIfUnused(window);
}

}  // namespace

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

void ForEachLiveWindow(const std::function<void(Window& window)>& visit) {
  for (auto& [id, window] : windows) {
    if (!window->destroyed && window->native) visit(*window);
  }
}

HWND HandleOf(const Window& window) { return reinterpret_cast<HWND>(static_cast<LONG_PTR>(window.id)); }

// A destroyed window's native window stays, hidden, while a rendering
// context made on it exists: the program still releases its objects with
// that context after its window has gone, as Windows allows.
// Workaround(SDL 2.26, SDL_DestroyWindow): SDL takes the current context off
// the window it destroys (and GLX leaves a context current on a destroyed
// window undefined).
void ReleaseNativeWindowIfUnused(Window& window) {
  if (!window.destroyed || window.contexts > 0 || !window.native) return;
  CurrentBackend().destroyWindow(window);
  window.native = false;
}

Window* AnyNativeWindow() {
  for (auto& [id, window] : windows) {
    if (window->native) return window.get();
  }
  return nullptr;
}

void ReleaseAllWindows() {
  for (auto& [id, window] : windows) {
    if (window->native) CurrentBackend().destroyWindow(*window);
    window->native = false;
  }
  windows.clear();
  classes.clear();
}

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

  auto window = std::make_unique<Window>();
  window->id = nextWindowId;
  window->proc = found->second.proc;
  window->className = className;
  window->style = style & ~WS_VISIBLE;
  window->exStyle = exStyle & ~WS_EX_TOPMOST;
  window->framed = Decorated(style);
  const POINT corner = PrimaryCorner();
  std::string error;
  // Named for the window manager, and its frame estimated (the back end).
  if (!CurrentBackend().createWindow(*window, windowName != nullptr ? windowName : "", x + corner.x, y + corner.y,
                                     std::max(1, width), std::max(1, height), error)) {
    std::fprintf(stderr, "opengl_gdiplus: cannot create a window: %s\n", error.c_str());
    return nullptr;
  }
  ++nextWindowId;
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
      CurrentBackend().hide(*window);
      window->style &= ~WS_VISIBLE;
      SendDeactivate(*window);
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
      SendActivate(*window);
      Map(*window);
      Restore(*window);
      CurrentBackend().raise(*window);
      ReportSize(*window);
      CheckActivationLater(*window);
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
  Place(*window, target, !window->framed && Same(target, PrimaryScreen()));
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
  const bool fullScreen = !window->framed && Same(target, PrimaryScreen());
  // A frame change alone is placed with the placement that follows it, or
  // at the messages (ApplyFrame): a window leaving full screen leaves it then.
  const bool frameChangeAlone =
      (flags & (SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE)) == (SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
  if ((!Same(target, window->client) || fullScreen != window->fullScreen) && !frameChangeAlone) {
    Place(*window, target, fullScreen);
  }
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
  if (Decorated(style)) *rect = Grow(*rect, DecoratedFrame());
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND handle, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_CLOSE) {
    if (Window* window = FindWindow(handle)) DestroyWindow(*window);
  }
  return 0;
}

}  // extern "C"
