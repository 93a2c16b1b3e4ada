// The switch between the captioned window and a borderless, top-most pop-up
// over the whole primary screen. The display mode never changes.
#include "app/app_state.h"
#include "app/main_window.h"

namespace {

constexpr LONG kFullScreenStyle = static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
constexpr LONG kFullScreenExStyle = 0;

// Applies the styles just set and the z-order band, keeping place and size.
constexpr UINT kFrameFlags = SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE;
constexpr UINT kPlacementFlags = SWP_SHOWWINDOW;

void EnterFullScreen() {
  appState.savedExStyle = GetWindowLongA(appState.window, GWL_EXSTYLE);
  appState.savedStyle = GetWindowLongA(appState.window, GWL_STYLE);
  GetWindowRect(appState.window, &appState.savedWindowRect);

  SetWindowLongA(appState.window, GWL_EXSTYLE, kFullScreenExStyle);
  SetWindowLongA(appState.window, GWL_STYLE, kFullScreenStyle);
  SetWindowPos(appState.window, HWND_TOPMOST, 0, 0, 0, 0, kFrameFlags);

  // The placement's own WM_SIZE overwrites these with the real drawing area.
  appState.clientWidth = GetSystemMetrics(SM_CXSCREEN);
  appState.clientHeight = GetSystemMetrics(SM_CYSCREEN);
  SetWindowPos(appState.window, HWND_TOPMOST, 0, 0, appState.clientWidth, appState.clientHeight, kPlacementFlags);
}

void LeaveFullScreen() {
  SetWindowLongA(appState.window, GWL_EXSTYLE, appState.savedExStyle);
  SetWindowLongA(appState.window, GWL_STYLE, appState.savedStyle);
  SetWindowPos(appState.window, HWND_NOTOPMOST, 0, 0, 0, 0, kFrameFlags);

  // The outer size, frame included; the placement's WM_SIZE then stores the
  // smaller drawing area inside the restored frame.
  const RECT& saved = appState.savedWindowRect;
  appState.clientHeight = saved.bottom - saved.top;
  appState.clientWidth = saved.right - saved.left;
  SetWindowPos(appState.window, HWND_NOTOPMOST, saved.left, saved.top, appState.clientWidth, appState.clientHeight,
               kPlacementFlags);
}

}  // namespace

void ToggleFullScreen() {
  // Flipped first, so that every message the calls below send sees the new value.
  appState.isFullScreen = !appState.isFullScreen;
  if (appState.isFullScreen) {
    EnterFullScreen();
  } else {
    LeaveFullScreen();
  }
}
