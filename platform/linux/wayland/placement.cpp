// Placement of the Linux layer's windows on a Wayland compositor (SDL 2.26's
// wayland driver, xdg-shell): the Wayland back end's place, applyFrame, map,
// minimise, restore and activated. A client there asks for states and sizes
// and cannot place its windows or learn where they are; what the layer does
// about it: docs/linux-layer.md.
//
// Left out: the top-most band (xdg-shell has no such request), activation of
// a window by the program, placement on an output other than the primary.
#include <SDL2/SDL.h>
// Only the Wayland part of SDL's window-system information is used here; its
// X11 part would bring in Xlib, whose macros clash with the Windows names.
#undef SDL_VIDEO_DRIVER_X11
#include <SDL2/SDL_syswm.h>
#include <wayland-client.h>

#include <algorithm>

#include "platform/linux/layer.h"
#include "platform/linux/wayland/backend.h"

namespace layer {
namespace {

// The most each call waits for the compositor's answer.
constexpr uint64_t kDeadlineMs = 500;

// xdg_toplevel's requests, by their number in the xdg-shell protocol.
constexpr uint32_t kSetAppId = 3;
constexpr uint32_t kSetMaxSize = 7;
constexpr uint32_t kSetMinSize = 8;

struct Handles {
  wl_display* display = nullptr;
  wl_surface* surface = nullptr;
  wl_proxy* toplevel = nullptr;
};

bool HandlesOf(SDL_Window* window, Handles& handles) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return false;
  if (info.subsystem != SDL_SYSWM_WAYLAND) return false;
  handles.display = info.info.wl.display;
  handles.surface = info.info.wl.surface;
  handles.toplevel = reinterpret_cast<wl_proxy*>(info.info.wl.xdg_toplevel);
  return handles.display != nullptr && handles.surface != nullptr;
}

// Answers to the layer's syncs: each carries its number, and the latest one
// answered is kept (the compositor answers them in order).
unsigned long& syncsAsked = state.sdl.syncsAsked;
unsigned long& syncsAnswered = state.sdl.syncsAnswered;

void SyncDone(void* data, wl_callback* callback, uint32_t /*unused*/) {
  syncsAnswered = std::max(syncsAnswered, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
  wl_callback_destroy(callback);
}

const wl_callback_listener kSyncListener = {SyncDone};

// Waits, until `end`, for the compositor to have handled every request made
// so far and sent its answers (configure events), which SDL takes in as it
// pumps events (SDL_PollEvent dispatches the default queue). False when the
// deadline came first.
bool AwaitCompositor(Window& window, uint64_t end) {
  Handles handles;
  if (!HandlesOf(SdlOf(window), handles)) return false;
  const unsigned long mine = ++syncsAsked;
  wl_callback* callback = wl_display_sync(handles.display);
  wl_callback_add_listener(callback, &kSyncListener, reinterpret_cast<void*>(static_cast<uintptr_t>(mine)));
  wl_display_flush(handles.display);
  return SettleUntil(end, [&] { return syncsAnswered >= mine; });
}

// Tells the compositor that the window's size is fixed at its drawing area's
// (or, for 0 by 0, that it is free: in full screen), effective with the
// surface's next commit, made here. Compositors also float a window of fixed
// size instead of tiling it.
// Workaround(SDL 2.26, handle_configure_xdg_toplevel): SDL sends the limits
// only for a window it believes resizable, and clamps every configured size
// to them; so the SDL window is resizable, with no limits of SDL's, and the
// layer sends the two sizes itself.
void SendSizeLimits(Window& window, int width, int height) {
  Handles handles;
  if (!HandlesOf(SdlOf(window), handles) || handles.toplevel == nullptr) return;
  const uint32_t version = wl_proxy_get_version(handles.toplevel);
  wl_proxy_marshal_flags(handles.toplevel, kSetMinSize, nullptr, version, 0, width, height);
  wl_proxy_marshal_flags(handles.toplevel, kSetMaxSize, nullptr, version, 0, width, height);
  wl_surface_commit(handles.surface);
  wl_display_flush(handles.display);
}

// The window's application id is the class the program registered, as
// WM_CLASS is on X11, so that desktop rules can name it; a name the user gave
// in SDL_VIDEO_WAYLAND_WMCLASS is kept.
// Workaround(SDL 2.26, Wayland_ShowWindow): SDL sets one name for every
// window, again on each show; the layer sets its own after the first show.
void NameClass(Window& window) {
  if (SDL_getenv("SDL_VIDEO_WAYLAND_WMCLASS") != nullptr) return;
  Handles handles;
  if (!HandlesOf(SdlOf(window), handles) || handles.toplevel == nullptr) return;
  wl_proxy_marshal_flags(handles.toplevel, kSetAppId, nullptr, wl_proxy_get_version(handles.toplevel), 0,
                         window.className.c_str());
}

int Width(const RECT& rect) { return std::max<int>(0, rect.right - rect.left); }
int Height(const RECT& rect) { return std::max<int>(0, rect.bottom - rect.top); }

// The drawing area after the compositor's answer: its configured size at
// the place the program asked for (the screen's corner in full screen).
void TakeConfiguredSize(Window& window, const RECT& place) {
  PumpEvents(true);
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(SdlOf(window), &width, &height);
  const RECT screen = PrimaryScreen();
  const LONG left = window.fullScreen ? screen.left : place.left;
  const LONG top = window.fullScreen ? screen.top : place.top;
  window.client = {left, top, left + width, top + height};
}

void SetFullScreen(Window& window, bool fullScreen) {
  // SDL 2.26 waits for the compositor's configure itself here (a round trip).
  SDL_SetWindowFullscreen(SdlOf(window), fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window.fullScreen = fullScreen;
}

// The compositor's decorations (xdg-decoration's server-side mode) for a
// style that asks for a frame, or none. Asked for only on the way to a
// windowed place: in full screen no compositor draws any.
// Workaround(sway 1.7, decorations before full screen): see WORKAROUNDS.md.
void ApplyDecorations(Window& window) {
  if (window.sdl.decorated == window.framed) return;
  SDL_SetWindowBordered(SdlOf(window), window.framed ? SDL_TRUE : SDL_FALSE);
  window.sdl.decorated = window.framed;
}

// What the compositor last said of full screen, as SDL read it: a
// compositor may leave it on its own (sway does, when another window takes
// the focus).
bool SdlFullScreen(const Window& window) { return (SDL_GetWindowFlags(SdlOf(window)) & SDL_WINDOW_FULLSCREEN) != 0; }

}  // namespace

void WaylandPlace(Window& window, const RECT& target, bool fullScreen) {
  const uint64_t end = Ticks() + kDeadlineMs;
  window.placementDue = false;
  if (!window.mappedOnce) {
    // Not mapped yet: its size is asked for when it is shown.
    window.client = target;
    SDL_SetWindowSize(SdlOf(window), std::max(1, Width(target)), std::max(1, Height(target)));
    return;
  }
  // The compositor may have left full screen on its own.
  if (window.fullScreen && !SdlFullScreen(window)) window.fullScreen = false;
  if (fullScreen) {
    if (!window.fullScreen) {
      SetFullScreen(window, true);
      AwaitCompositor(window, end);
    }
  } else {
    if (window.fullScreen) SetFullScreen(window, false);
    ApplyDecorations(window);
    const int width = std::max(1, Width(target));
    const int height = std::max(1, Height(target));
    SDL_SetWindowSize(SdlOf(window), width, height);
    SendSizeLimits(window, width, height);
    AwaitCompositor(window, end);
  }
  TakeConfiguredSize(window, target);
  ReconcileFocus(window);
}

void WaylandApplyFrame(Window& window) {
  // Takes effect with the next placement (ApplyDecorations), as the program
  // places the window right after.
  window.framed = Decorated(window.style);
}

void WaylandMap(Window& window) {
  if (window.mappedOnce) {
    SDL_ShowWindow(SdlOf(window));
    return;
  }
  window.mappedOnce = true;
  const uint64_t end = Ticks() + kDeadlineMs;
  const RECT wanted = window.client;
  SDL_SetWindowResizable(SdlOf(window), SDL_TRUE);
  SDL_SetWindowSize(SdlOf(window), std::max(1, Width(wanted)), std::max(1, Height(wanted)));
  // SDL 2.26 waits here for the compositor's first configure.
  SDL_ShowWindow(SdlOf(window));
  NameClass(window);
  // Before the first frame, with which the compositor maps the window and
  // decides whether it floats.
  SendSizeLimits(window, std::max(1, Width(wanted)), std::max(1, Height(wanted)));
  AwaitCompositor(window, end);
  TakeConfiguredSize(window, wanted);
}

void WaylandMinimise(Window& window) {
  if (!window.mappedOnce) return;
  // As on X11: a deactivation the focus has overtaken is not acted on.
  PumpEvents(false);
  if (ActivationQueued(window)) return;
  SDL_MinimizeWindow(SdlOf(window));
  AwaitCompositor(window, Ticks() + kDeadlineMs);
  // Nothing confirms it (see the top): the window is as the compositor
  // configured it.
  TakeConfiguredSize(window, window.client);
  ReportSize(window);
  ReconcileFocus(window);
}

void WaylandActivated(Window& window) {
  // Workaround(sway 1.7, full screen lost with the focus): a compositor may
  // take a full-screen window out of full screen as another window takes the
  // focus, where Windows minimises it; as on Windows, it is full screen again
  // once it has the focus back, as the program still believes it is.
  if (!window.mappedOnce || !window.fullScreen || SdlFullScreen(window)) return;
  SetFullScreen(window, true);
}

void WaylandRestore(Window& window) {
  // xdg-shell has no request to bring a minimised window back; the layer
  // never reports one minimised.
  window.minimised = false;
}

}  // namespace layer
