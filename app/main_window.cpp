// The main window: creation and placement, and its window procedure.
#include "app/main_window.h"

#include "app/app_state.h"

namespace {

// A captioned window with a system menu and a minimise box, but no sizing
// border and no maximise box: the user cannot resize it.
constexpr DWORD kWindowStyle = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = WS_EX_OVERLAPPEDWINDOW;

constexpr WPARAM kEscapeCharacter = 27;

}  // namespace

HWND CreateMainWindow(const WNDCLASSEXA& windowClass) {
  HWND window = CreateWindowExA(kWindowExStyle, windowClass.lpszClassName, "OpenGL and GDI+", kWindowStyle, 0, 0, 0, 0,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) return nullptr;

  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);

  // The drawing area, not the outer window, takes the centred half-screen place.
  const int width = screenWidth / 2;
  const int height = screenHeight / 2;
  const int left = (screenWidth - width) / 2;
  const int top = (screenHeight - height) / 2;

  RECT rect;
  SetRect(&rect, left, top, left + width, top + height);
  AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle);
  MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);

  GetClientRect(window, &rect);
  appState.clientWidth = rect.right - rect.left;
  appState.clientHeight = rect.bottom - rect.top;
  return window;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;

    case WM_SIZE:
      // Every size is recorded, whatever the kind of sizing, zero included.
      appState.clientWidth = LOWORD(lParam);
      appState.clientHeight = HIWORD(lParam);
      break;

    case WM_ACTIVATE:
      // The whole parameter counts: a minimised flag in the high word makes it
      // neither active nor inactive.
      if (wParam == WA_INACTIVE) {
        // A full-screen window would otherwise stay over whatever took focus.
        if (appState.isFullScreen) ShowWindow(window, SW_MINIMIZE);
        appState.hasFocus = false;
      } else if (wParam == WA_ACTIVE || wParam == WA_CLICKACTIVE) {
        appState.hasFocus = true;
      }
      break;

    case WM_CHAR:
      // Posted, not sent: the window closes after what is already queued.
      if (wParam == kEscapeCharacter) PostMessageA(window, WM_CLOSE, 0, 0);
      break;

    case WM_SYSKEYDOWN:
      // Alt+Enter, auto-repeats included.
      if (wParam == VK_RETURN) ToggleFullScreen();
      break;

    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}
