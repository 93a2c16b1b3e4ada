// Placement and waiting of the Linux layer's windows, over SDL2 on X11: the
// X11 back end's place, applyFrame, placeDueFrames, map, minimise and
// restore.
//
// Provides the frames (the window manager's own decorations for a style with a
// caption or sizing border, none for any other style), the placement of a
// window's drawing area at an exact place in screen coordinates, the window
// manager's full-screen state, mapping, minimising and restoring. Each call
// waits, within one deadline, for the window manager's answer to what it
// asked (not for an exact geometry, which a window manager may refuse), so
// that the Windows calls above it can report the outcome before they return.
//
// How the drawing area lands where it was asked:
// - The drawing area is what the layer places; the frame is added around it.
//   The frame is known from the window manager only: its estimate before the
//   first window is mapped (_NET_REQUEST_FRAME_EXTENTS), then the real frame of
//   a mapped decorated window.
// - The first map settles the place once the real frame is known.
// - A borderless window over the whole primary screen is put in the window
//   manager's full-screen state (no display-mode change), which shows no
//   decorations: the window keeps those it had until it is placed elsewhere;
//   without a window manager the same geometry is set directly.
// - A style's new frame reaches the window manager with the placement that
//   follows it, or when the program goes back to its messages.
//
// Left out: maximising, z-order other than the top-most band, placement of
// windows the layer has not mapped beyond remembering the place, and
// minimising without a window manager (X11 has none to do it).
#include <SDL2/SDL.h>

#include <algorithm>

#include "platform/linux/layer.h"
#include "platform/linux/x11/backend.h"
#include "platform/linux/x11/server.h"

namespace layer {
namespace {

// The most each placement call waits for the window manager, in all.
constexpr Uint64 kDeadlineMs = 500;
// Once the window manager has answered, how long a placement that has not
// reached its target waits for a further answer before it takes what the
// window manager gave as the outcome.
constexpr Uint64 kQuietMs = 50;

Uint64 DeadlineFromNow() { return SDL_GetTicks64() + kDeadlineMs; }

// Where the server has the drawing area now.
// Workaround(SDL 2.26, SDL_GetWindowPosition): SDL's position and size follow
// only the configure events it has taken, behind the server's during a
// placement; they stand in only where the server cannot be asked.
RECT RealClient(const Window& window) {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  if (!X11ClientGeometry(window.sdl, x, y, width, height)) {
    SDL_GetWindowPosition(window.sdl, &x, &y);
    SDL_GetWindowSize(window.sdl, &width, &height);
  }
  const POINT corner = PrimaryCorner();
  x -= corner.x;
  y -= corner.y;
  return {x, y, x + width, y + height};
}

// SDL_SetWindowPosition and SDL_SetWindowFullscreen, inside the frame
// lookups' guard (X11SdlFrameLookups).
void SetSdlPosition(Window& window, int x, int y) {
  const X11SdlFrameLookups lookups;
  const POINT corner = PrimaryCorner();
  SDL_SetWindowPosition(window.sdl, x + corner.x, y + corner.y);
}

// Workaround(SDL 2.26, SDL_SetWindowAlwaysOnTop): SDL ignores it on a window
// in full screen, so a top-most state changed meanwhile is asked for again as
// the window leaves full screen.
void SetSdlFullScreen(Window& window, bool fullScreen) {
  const X11SdlFrameLookups lookups;
  SDL_SetWindowFullscreen(window.sdl, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window.fullScreen = fullScreen;
  if (!fullScreen) SDL_SetWindowAlwaysOnTop(window.sdl, window.topmost ? SDL_TRUE : SDL_FALSE);
}

// Workaround(SDL 2.26, X11_SetWindowBordered): on a window SDL believes
// shown, SDL waits with no deadline until the server shows it viewable, which
// a window minimised or hidden behind SDL's back never is. With the server
// held, the layer looks first, and where SDL would wait writes the
// decorations itself. SDL skips a call that asks for what it believes it has,
// hence sdlDecorated apart from decorationsAsked.
void SetSdlBordered(Window& window, bool decorated) {
  const X11ServerGrab grab(window.sdl);
  const bool sdlWouldWait = (SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_HIDDEN) == 0 && !X11Viewable(window.sdl);
  if (!sdlWouldWait && window.sdlDecorated != decorated) {
    SDL_SetWindowBordered(window.sdl, decorated ? SDL_TRUE : SDL_FALSE);
    window.sdlDecorated = decorated;
  } else {
    X11SetDecorations(window.sdl, decorated);
  }
  window.decorationsAsked = decorated;
}

Frame SdlBorders(const Window& window) {
  Frame frame;
  if (SDL_GetWindowBordersSize(window.sdl, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) return Frame{};
  return frame;
}

// Waits for the window manager's answer to what was asked since `mark` (see
// X11Answered): until the server shows `done`, or, where the window manager
// gives something else, until it has sent no further answer for kQuietMs;
// at most until `end`. Never for an exact geometry alone: a window manager
// may place a window where it likes.
template <typename Done>
void AwaitAnswer(Window& window, unsigned long mark, Uint64 end, Done done) {
  SettleUntil(end, [&] {
    Uint64 last = 0;
    if (!X11Answered(window.sdl, mark, last)) return false;
    return done() || SDL_GetTicks64() >= last + kQuietMs;
  });
}

// Workaround(SDL 2.26, X11_ShowWindow): it and SDL_SetWindowBordered return
// before SDL has read the window manager's new frame (_NET_FRAME_EXTENTS), by
// which SDL_SetWindowPosition would then place the window. Waits, until
// `end`, for the answer to what was asked since `mark` and for a frame (or
// the answer alone, where the window manager announces none), and keeps that
// frame as the decorated one.
void SettleBorders(Window& window, unsigned long mark, Uint64 end) {
  if (!window.mappedOnce || !HasWindowManager()) return;
  AwaitAnswer(window, mark, end, [&] { return NonZero(SdlBorders(window)); });
  const Frame frame = SdlBorders(window);
  if (NonZero(frame)) SetDecoratedFrame(frame);
}

// Workaround(SDL 2.26, X11_SetWindowSize): it and X11_SetWindowPosition each
// wait up to 100 ms for the server to show a change, so only what really
// differs is asked for. False when nothing was asked.
bool MoveSdlWindow(Window& window, const RECT& target) {
  const RECT real = RealClient(window);
  const int width = std::max<int>(1, target.right - target.left);
  const int height = std::max<int>(1, target.bottom - target.top);
  const bool resize = real.right - real.left != width || real.bottom - real.top != height;
  const bool move = real.left != target.left || real.top != target.top;
  if (resize) SDL_SetWindowSize(window.sdl, width, height);
  if (move) SetSdlPosition(window, target.left, target.top);
  return resize || move;
}

// Workaround(SDL 2.26, X11_SetWindowPosition): SDL places by the frame it
// last read; where a new frame came in meanwhile, the drawing area lands off
// by exactly the change from `assumed`, and is placed once more. Any other
// difference is the window manager's choice, and stays. Judged only once the
// placement asked for since `mark` has been answered.
void CorrectForNewFrame(Window& window, const RECT& target, const Frame& assumed, unsigned long mark, Uint64 end) {
  Uint64 answeredAt = 0;
  if (!X11Answered(window.sdl, mark, answeredAt)) return;
  const RECT real = RealClient(window);
  const Frame now = SdlBorders(window);
  const bool sameSize =
      real.right - real.left == target.right - target.left && real.bottom - real.top == target.bottom - target.top;
  const bool offByTheChange =
      real.left - target.left == now.left - assumed.left && real.top - target.top == now.top - assumed.top;
  if (Same(real, target) || !sameSize || !offByTheChange) return;
  const unsigned long again = X11RequestMark(window.sdl);
  SetSdlPosition(window, target.left, target.top);
  AwaitAnswer(window, again, end, [&] { return Same(RealClient(window), target); });
}

// Workaround(SDL 2.26, X11_SetWindowFullscreenViaWM): the window manager
// fills the monitor the window stands on, so a window whose centre lies off
// the target (the primary screen) first moves to its corner, and becomes full
// screen there, as on Windows.
void MoveOntoTarget(Window& window, const RECT& target, Uint64 end) {
  const RECT real = RealClient(window);
  const LONG x = real.left + (real.right - real.left) / 2;
  const LONG y = real.top + (real.bottom - real.top) / 2;
  if (x >= target.left && x < target.right && y >= target.top && y < target.bottom) return;
  const unsigned long mark = X11RequestMark(window.sdl);
  SetSdlPosition(window, target.left, target.top);
  AwaitAnswer(window, mark, end, [&] {
    const RECT now = RealClient(window);
    return now.left == target.left && now.top == target.top;
  });
}

// Asks the window manager for the decorations the style asks for, where the
// window was last given others (see ApplyFrame), and, for a mapped window
// given its frame back, waits until `end` for the frame.
void ApplyDecorations(Window& window, Uint64 end) {
  if (window.decorationsAsked == window.framed) return;
  const unsigned long mark = X11RequestMark(window.sdl);
  SetSdlBordered(window, window.framed);
  if (window.framed) SettleBorders(window, mark, end);
}

// Where an unmapped window stands so that, framed, its drawing area is at
// `target`: moved by the frame that the window manager will put around it.
RECT CornerAt(const Window& window, const RECT& target) {
  const Frame frame = HasWindowManager() ? FrameOf(window) : Frame{};
  return {target.left - frame.left, target.top - frame.top, target.right - frame.left, target.bottom - frame.top};
}

void PlaceUntil(Window& window, const RECT& target, bool fullScreen, Uint64 end) {
  window.placementDue = false;
  if (!window.mappedOnce) {
    // Not mapped yet: the window manager places it when it is shown, with
    // its frame's corner where the window stands; so it stands there from now
    // on, and the drawing area lands at its place from the first moment.
    window.client = target;
    ApplyDecorations(window, end);
    MoveSdlWindow(window, CornerAt(window, target));
    return;
  }
  const auto there = [&] { return Same(RealClient(window), target); };
  if (fullScreen && HasWindowManager()) {
    // The window manager's full-screen state shows no decorations, and the
    // window keeps what it had: the pop-up's borderless style is given to
    // the window manager only when the window is placed elsewhere.
    if (!window.fullScreen) {
      MoveOntoTarget(window, target, end);
      const unsigned long mark = X11RequestMark(window.sdl);
      SetSdlFullScreen(window, true);
      AwaitAnswer(window, mark, end, there);
    }
  } else {
    // Out of full screen first. The window manager puts the window back
    // where it had it, which is where the program puts it back too: its
    // answer is awaited before anything more is asked (a size asked of SDL
    // 2.26 that the server already shows makes SDL_SetWindowSize wait its
    // full 100 ms for a change).
    if (window.fullScreen) {
      const unsigned long left = X11RequestMark(window.sdl);
      SetSdlFullScreen(window, false);
      if (HasWindowManager()) AwaitAnswer(window, left, end, there);
    }
    ApplyDecorations(window, end);
    const Frame assumed = SdlBorders(window);
    const unsigned long mark = X11RequestMark(window.sdl);
    if (MoveSdlWindow(window, target)) {
      AwaitAnswer(window, mark, end, there);
      CorrectForNewFrame(window, target, assumed, mark, end);
    }
  }
  PumpEvents(true);
  if (!window.minimised) window.client = RealClient(window);
  ReconcileFocus(window);
}

}  // namespace

void X11Place(Window& window, const RECT& target, bool fullScreen) {
  PlaceUntil(window, target, fullScreen, DeadlineFromNow());
}

void X11ApplyFrame(Window& window) {
  const bool framed = Decorated(window.style);
  if (framed == window.framed) return;
  const RECT outer = Grow(window.client, FrameOf(window));
  window.framed = framed;
  // The outer rectangle kept, the drawing area inside the new frame: a step
  // on the way, which Windows never shows, as the program places the window
  // right after. So the new frame is asked of the server only with that
  // placement, or at the messages (PlaceDueFrames), and a window placed full
  // screen keeps its decorations, which the full-screen state hides.
  // Workaround(mutter 43, reframing): see WORKAROUNDS.md.
  window.client = Shrink(outer, FrameOf(window));
  if (window.mappedOnce) {
    window.placementDue = true;
  } else {
    SetSdlBordered(window, framed);
  }
}

void X11PlaceDueFrames() {
  ForEachLiveWindow([](Window& window) {
    if (!window.placementDue) return;
    window.placementDue = false;
    if (window.fullScreen) SetSdlFullScreen(window, false);
    ApplyDecorations(window, DeadlineFromNow());
    MoveSdlWindow(window, window.client);
  });
}

void X11Map(Window& window) {
  if (window.mappedOnce) {
    SDL_ShowWindow(window.sdl);
    return;
  }
  const RECT wanted = window.client;
  // Placed by its frame's corner already (PlaceUntil), unless the frame the
  // window manager reported has changed since.
  MoveSdlWindow(window, CornerAt(window, wanted));
  window.mappedOnce = true;
  const Uint64 end = DeadlineFromNow();
  const unsigned long mark = X11RequestMark(window.sdl);
  SDL_ShowWindow(window.sdl);
  // The window manager places and frames the window before it maps it
  // (SDL_ShowWindow waits for the map): where the drawing area is already at
  // its place, there is nothing to wait for, and any later change of the
  // window manager's comes as a queued message. Otherwise its answer is
  // awaited before the place is checked and corrected.
  if (HasWindowManager() && Same(RealClient(window), wanted) && (!window.framed || NonZero(DecoratedFrame()))) {
    PumpEvents(true);
    ReconcileFocus(window);
    return;
  }
  if (window.framed) {
    SettleBorders(window, mark, end);
  } else if (HasWindowManager()) {
    AwaitAnswer(window, mark, end, [&] { return Same(RealClient(window), wanted); });
  }
  PlaceUntil(window, wanted, false, end);
}

void X11Minimise(Window& window) {
  if (!window.mappedOnce || !HasWindowManager()) return;
  // Asked for on a deactivation that the focus has overtaken since (its
  // return waits in the queue): the person has just chosen the window again.
  PumpEvents(false);
  if (ActivationQueued(window)) return;
  const RECT before = window.client;
  SDL_MinimizeWindow(window.sdl);
  // Reported once the window manager has done it (SDL reads WM_STATE or
  // _NET_WM_STATE_HIDDEN as minimised). Where it does not minimise (i3 has no
  // iconic state), nothing is reported and the window stays as it was.
  // Workaround(SDL 2.26, SDL_MinimizeWindow): SDL has left full screen before
  // asking (SDL_UpdateFullscreenMode), so full screen is asked for again.
  if (!Settle(static_cast<int>(kDeadlineMs), [&] { return window.minimised; })) {
    if (window.fullScreen) {
      SetSdlFullScreen(window, false);
      X11Place(window, before, true);
      ReportSize(window);
    }
    ReconcileFocus(window);
    return;
  }
  ReportSize(window);
  SendDeactivate(window);
  ReconcileFocus(window);
}

void X11Restore(Window& window) {
  if (!window.minimised) return;
  SDL_RestoreWindow(window.sdl);
  window.minimised = false;
  X11Place(window, window.client, window.fullScreen);
}

}  // namespace layer
