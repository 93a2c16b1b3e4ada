// Placement and waiting of the Linux layer's windows, over SDL2 on X11: the
// X11 back end's place, applyFrame, placeDueFrames, map, minimise and
// restore.
//
// Provides the frames (the window manager's own decorations for a style with a
// caption or sizing border, none for any other style), the placement of a
// window's drawing area at an exact place in screen coordinates, the window
// manager's full-screen and "above" states, mapping, minimising and restoring,
// and the primary screen's rectangle. Each call waits, within one deadline,
// for the window manager's answer to what it asked (not for an exact
// geometry, which a window manager may refuse), so that the Windows calls
// above it can report the outcome before they return.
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

// Where the server has the drawing area now. SDL 2.26's SDL_GetWindowPosition
// and SDL_GetWindowSize only follow the configure events SDL has taken, so
// they lag behind the server during a placement; they stand in only off X11.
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

// SDL_SetWindowPosition and SDL_SetWindowFullscreen, which look up the window
// manager's frame (X11SdlFrameLookups).
void SetSdlPosition(Window& window, int x, int y) {
  const X11SdlFrameLookups lookups;
  const POINT corner = PrimaryCorner();
  SDL_SetWindowPosition(window.sdl, x + corner.x, y + corner.y);
}

// SDL 2.26's SDL_SetWindowAlwaysOnTop does nothing on a window in full
// screen: a top-most state changed meanwhile (SetTopmost) is asked for once
// the window has left it.
void SetSdlFullScreen(Window& window, bool fullScreen) {
  const X11SdlFrameLookups lookups;
  SDL_SetWindowFullscreen(window.sdl, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  window.fullScreen = fullScreen;
  if (!fullScreen) SDL_SetWindowAlwaysOnTop(window.sdl, window.topmost ? SDL_TRUE : SDL_FALSE);
}

// For SDL 2.26's SDL_SetWindowBordered (X11_SetWindowBordered), which, on a
// window SDL believes shown, waits with no deadline until the server shows it
// viewable: a window that the window manager has just minimised (unmapped)
// before SDL has read of it, or whose frame it has hidden without unmapping
// the window itself, never is. The layer holds the server, so that nothing
// changes between its look and SDL's, and where SDL would wait, writes the
// decorations itself, as SDL would have. SDL skips a call that asks for what
// it believes it has, so what it believes is kept apart (sdlBordered) from
// what was asked.
void SetSdlBordered(Window& window, bool bordered) {
  const X11ServerGrab grab(window.sdl);
  const bool sdlWouldWait = (SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_HIDDEN) == 0 && !X11Viewable(window.sdl);
  if (!sdlWouldWait && window.sdlBordered != bordered) {
    SDL_SetWindowBordered(window.sdl, bordered ? SDL_TRUE : SDL_FALSE);
    window.sdlBordered = bordered;
  } else {
    X11SetDecorations(window.sdl, bordered);
  }
  window.decorated = bordered;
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

// For SDL 2.26's SDL_SetWindowBordered and SDL_ShowWindow, which return
// before the window manager has put its decorations on and before SDL has
// read the new _NET_FRAME_EXTENTS: SDL_SetWindowPosition would then place the
// window by the old frame. Waits, until `end`, for the window manager's
// answer to what was asked since `mark`, and for the frame SDL reads (where
// the window manager announces none, as i3, only for the answer), and keeps
// that frame as the decorated one.
void SettleBorders(Window& window, unsigned long mark, Uint64 end) {
  if (!window.shown || !HasWindowManager()) return;
  AwaitAnswer(window, mark, end, [&] { return NonZero(SdlBorders(window)); });
  const Frame frame = SdlBorders(window);
  if (NonZero(frame)) SetDecoratedFrame(frame);
}

// For SDL 2.26's SDL_SetWindowSize and SDL_SetWindowPosition, each of which
// waits up to 100 ms for the server to show a change (X11_SetWindowSize,
// X11_SetWindowPosition): asked only for what really differs. False when
// nothing was asked.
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

// For SDL 2.26's SDL_SetWindowPosition, which puts the frame's corner at the
// asked place less the frame SDL last read (_NET_FRAME_EXTENTS): where SDL
// has read another frame since (the window manager's answer to a change of
// decorations came late), the drawing area lands off by exactly the
// difference between the frame it was placed by (`assumed`) and the one the
// server now shows, and is placed once more. Any other difference is the
// window manager's own choice (i3 first puts its frame's corner at the asked
// place; weston places windows itself), and stays. Judged only once the
// window manager has answered the placement asked for since `mark`: before
// that, the window still stands where it was.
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

// For SDL 2.26's SDL_SetWindowFullscreen, which only asks the window manager
// for its full-screen state (X11_SetWindowFullscreenViaWM): the window manager
// fills the monitor the window stands on. A window whose centre lies off the
// full-screen target (the primary screen) is first moved to the target's
// corner, so that it becomes full screen there, as on Windows; leaving full
// screen puts it back where the program asks.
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
  if (window.decorated == window.bordered) return;
  const unsigned long mark = X11RequestMark(window.sdl);
  SetSdlBordered(window, window.bordered);
  if (window.bordered) SettleBorders(window, mark, end);
}

// Where an unmapped window stands so that, framed, its drawing area is at
// `target`: moved by the frame that the window manager will put around it.
RECT CornerAt(const Window& window, const RECT& target) {
  const Frame frame = HasWindowManager() ? FrameOf(window) : Frame{};
  return {target.left - frame.left, target.top - frame.top, target.right - frame.left, target.bottom - frame.top};
}

void PlaceUntil(Window& window, const RECT& target, bool fullScreen, Uint64 end) {
  window.placementDue = false;
  if (!window.shown) {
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
  const bool bordered = Decorated(window.style);
  if (bordered == window.bordered) return;
  const RECT outer = Grow(window.client, FrameOf(window));
  window.bordered = bordered;
  // The outer rectangle kept, the drawing area inside the new frame. It is a
  // step on the way: the program places the window right after (to full
  // screen, or back to its windowed place), and on Windows nothing is shown
  // in between. So the new frame and its drawing area are asked of the
  // server only with that placement, or if the program goes back to its
  // messages first (PlaceDueFrames): a window manager would show the step,
  // as a squashed frame on the way to full screen, or as a decorated window
  // of the screen's size on the way back. And a window placed full screen
  // keeps its decorations, which the window manager's full-screen state
  // hides: mutter 43 shows a window whose frame comes back (reframed) at a
  // stale size, its old picture stretched over the new place, until the
  // window next changes size.
  window.client = Shrink(outer, FrameOf(window));
  if (window.shown) {
    window.placementDue = true;
  } else {
    SetSdlBordered(window, bordered);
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
  if (window.shown) {
    SDL_ShowWindow(window.sdl);
    return;
  }
  const RECT wanted = window.client;
  // Placed by its frame's corner already (PlaceUntil), unless the frame the
  // window manager reported has changed since.
  MoveSdlWindow(window, CornerAt(window, wanted));
  window.shown = true;
  const Uint64 end = DeadlineFromNow();
  const unsigned long mark = X11RequestMark(window.sdl);
  SDL_ShowWindow(window.sdl);
  // The window manager places and frames the window before it maps it
  // (SDL_ShowWindow waits for the map): where the drawing area is already at
  // its place, there is nothing to wait for, and any later change of the
  // window manager's comes as a queued message. Otherwise its answer is
  // awaited before the place is checked and corrected.
  if (HasWindowManager() && Same(RealClient(window), wanted) && (!window.bordered || NonZero(DecoratedFrame()))) {
    PumpEvents(true);
    ReconcileFocus(window);
    return;
  }
  if (window.bordered) {
    SettleBorders(window, mark, end);
  } else if (HasWindowManager()) {
    AwaitAnswer(window, mark, end, [&] { return Same(RealClient(window), wanted); });
  }
  PlaceUntil(window, wanted, false, end);
}

void X11Minimise(Window& window) {
  if (!window.shown || !HasWindowManager()) return;
  // Asked for on a deactivation that the focus has overtaken since (its
  // return waits in the queue): the person has just chosen the window again.
  PumpEvents(false);
  if (ActivationQueued(window)) return;
  const RECT before = window.client;
  SDL_MinimizeWindow(window.sdl);
  // Reported once the window manager has done it (its WM_STATE or
  // _NET_WM_STATE_HIDDEN, which SDL reads as minimised). Where the window
  // manager does not minimise (i3 and sway have no iconic state), nothing is
  // reported and the window stays as it was, so that the program goes on
  // seeing the window it has: full screen stays full screen, which SDL 2.26's
  // SDL_MinimizeWindow has left before asking (SDL_UpdateFullscreenMode), so
  // it is asked for again.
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
