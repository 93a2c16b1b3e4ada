// Placement and waiting of the Linux layer's windows over Xlib: the X11 back
// end's place, applyFrame, placeDueFrames, map, minimise and restore. Each
// call waits, within one deadline, for the window manager's answer to what it
// asked, never for an exact geometry; how a placement settles, frames and
// full screen: docs/linux-layer.md.
//
// Left out: maximising, z-order other than the top-most band, and minimising
// without a window manager (X11 has none to do it).
#include "platform/linux/x11/backend.h"
#include "platform/linux/x11/server.h"

#include <X11/Xlib.h>

#include <algorithm>

namespace layer {
namespace {

// The most each placement call waits for the window manager, in all.
constexpr uint64_t kDeadlineMs = 500;
// Once the window manager has answered, how long a placement that has not
// reached its target waits for a further answer before it takes what the
// window manager gave as the outcome.
constexpr uint64_t kQuietMs = 50;

uint64_t DeadlineFromNow() { return Ticks() + kDeadlineMs; }

// Where the server has the drawing area now, in screen coordinates (the
// last configure's where the server cannot be asked).
RECT RealClient(const Window& window) {
  int x = window.x11.rootX;
  int y = window.x11.rootY;
  int width = window.x11.width;
  int height = window.x11.height;
  X11ClientGeometry(window, x, y, width, height);
  const POINT corner = PrimaryCorner();
  x -= corner.x;
  y -= corner.y;
  return {x, y, x + width, y + height};
}

// Moves the drawing area to x, y (screen coordinates). A window the window
// manager has framed is moved by its frame's corner (ICCCM's north-west
// gravity), so by the frame it last announced; one never mapped stands
// where it is put.
void MoveTo(Window& window, int x, int y) {
  const POINT corner = PrimaryCorner();
  const Frame frame = window.mappedOnce && HasWindowManager() ? X11Borders(window) : Frame{};
  XMoveWindow(X11Display(), window.x11.xid, x + corner.x - frame.left, y + corner.y - frame.top);
  XFlush(X11Display());
}

// Waits for the window manager's answer to what was asked since `mark` (see
// X11Answered): until the server shows `done`, or, where the window manager
// gives something else, until it has sent no further answer for kQuietMs;
// at most until `end`. Never for an exact geometry alone: a window manager
// may place a window where it likes.
template <typename Done>
void AwaitAnswer(Window& window, unsigned long mark, uint64_t end, Done done) {
  SettleUntil(end, [&] {
    uint64_t last = 0;
    if (!X11Answered(window, mark, last)) return false;
    return done() || Ticks() >= last + kQuietMs;
  });
}

// Waits, until `end`, for the answer to what was asked since `mark` and for
// the window manager's frame (_NET_FRAME_EXTENTS; the answer alone, where it
// announces none: i3), and keeps that frame as the decorated one.
void SettleBorders(Window& window, unsigned long mark, uint64_t end) {
  if (!window.mappedOnce || !HasWindowManager()) return;
  AwaitAnswer(window, mark, end, [&] { return NonZero(X11Borders(window)); });
  const Frame frame = X11Borders(window);
  if (NonZero(frame)) SetDecoratedFrame(frame);
}

// Asks for what differs from where the server has the window (a fixed size
// and a place); false when nothing was asked.
bool MoveX11Window(Window& window, const RECT& target) {
  const RECT real = RealClient(window);
  const int width = std::max<int>(1, target.right - target.left);
  const int height = std::max<int>(1, target.bottom - target.top);
  const bool resize = real.right - real.left != width || real.bottom - real.top != height;
  const bool move = real.left != target.left || real.top != target.top;
  if (resize) {
    X11SetFixedSize(window, width, height, true);
    XResizeWindow(X11Display(), window.x11.xid, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  if (move) MoveTo(window, target.left, target.top);
  XFlush(X11Display());
  return resize || move;
}

// Where a new frame came in between the request and the window manager's
// answer, the drawing area lands off by exactly the change from `assumed`,
// and is placed once more. Any other difference is the window manager's
// choice, and stays (i3 first puts its frame's corner at the asked place;
// weston places windows itself). Judged only once the placement asked for
// since `mark` has been answered.
void CorrectForNewFrame(Window& window, const RECT& target, const Frame& assumed, unsigned long mark, uint64_t end) {
  uint64_t answeredAt = 0;
  if (!X11Answered(window, mark, answeredAt)) return;
  const RECT real = RealClient(window);
  const Frame now = X11Borders(window);
  const bool sameSize =
      real.right - real.left == target.right - target.left && real.bottom - real.top == target.bottom - target.top;
  const bool offByTheChange =
      real.left - target.left == now.left - assumed.left && real.top - target.top == now.top - assumed.top;
  if (Same(real, target) || !sameSize || !offByTheChange) return;
  const unsigned long again = X11RequestMark();
  MoveTo(window, target.left, target.top);
  AwaitAnswer(window, again, end, [&] { return Same(RealClient(window), target); });
}

// The window manager fills the monitor the window stands on, so a window
// whose centre lies off the target (the primary screen) first moves to its
// corner, and becomes full screen there, as on Windows.
void MoveOntoTarget(Window& window, const RECT& target, uint64_t end) {
  const RECT real = RealClient(window);
  const LONG x = real.left + (real.right - real.left) / 2;
  const LONG y = real.top + (real.bottom - real.top) / 2;
  if (x >= target.left && x < target.right && y >= target.top && y < target.bottom) return;
  const unsigned long mark = X11RequestMark();
  MoveTo(window, target.left, target.top);
  AwaitAnswer(window, mark, end, [&] {
    const RECT now = RealClient(window);
    return now.left == target.left && now.top == target.top;
  });
}

// Asks the window manager for the decorations the style asks for, where the
// window was last given others (see ApplyFrame), and, for a mapped window
// given its frame back, waits until `end` for the frame.
void ApplyDecorations(Window& window, uint64_t end) {
  if (window.x11.decorationsAsked == window.framed) return;
  const unsigned long mark = X11RequestMark();
  X11SetDecorations(window, window.framed);
  if (window.framed) SettleBorders(window, mark, end);
}

// Where an unmapped window stands so that, framed, its drawing area is at
// `target`: moved by the frame that the window manager will put around it.
RECT CornerAt(const Window& window, const RECT& target) {
  const Frame frame = HasWindowManager() ? FrameOf(window) : Frame{};
  return {target.left - frame.left, target.top - frame.top, target.right - frame.left, target.bottom - frame.top};
}

void PlaceUntil(Window& window, const RECT& target, bool fullScreen, uint64_t end) {
  window.placementDue = false;
  if (!window.mappedOnce) {
    // Not mapped yet: the window manager places it when it is shown, with
    // its frame's corner where the window stands; so it stands there from now
    // on, and the drawing area lands at its place from the first moment.
    window.client = target;
    ApplyDecorations(window, end);
    MoveX11Window(window, CornerAt(window, target));
    return;
  }
  const auto there = [&] { return Same(RealClient(window), target); };
  if (fullScreen && HasWindowManager()) {
    // The window manager's full-screen state shows no decorations, and the
    // window keeps what it had: the pop-up's borderless style is given to
    // the window manager only when the window is placed elsewhere.
    if (!window.fullScreen) {
      MoveOntoTarget(window, target, end);
      const unsigned long mark = X11RequestMark();
      X11SetFullScreen(window, true);
      AwaitAnswer(window, mark, end, there);
    }
  } else {
    // Out of full screen first. The window manager puts the window back
    // where it had it, which is where the program puts it back too: its
    // answer is awaited before anything more is asked.
    if (window.fullScreen) {
      const unsigned long left = X11RequestMark();
      X11SetFullScreen(window, false);
      if (HasWindowManager()) {
        AwaitAnswer(window, left, end, there);
        // The band asked while it was full screen (see X11AskTopmost).
        X11AskTopmost(window);
      }
    }
    ApplyDecorations(window, end);
    const Frame assumed = X11Borders(window);
    const unsigned long mark = X11RequestMark();
    if (MoveX11Window(window, target)) {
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
    X11SetDecorations(window, framed);
  }
}

void X11PlaceDueFrames() {
  ForEachLiveWindow([](Window& window) {
    if (!window.placementDue) return;
    window.placementDue = false;
    if (window.fullScreen) X11SetFullScreen(window, false);
    ApplyDecorations(window, DeadlineFromNow());
    MoveX11Window(window, window.client);
  });
}

void X11Map(Window& window) {
  if (window.mappedOnce) {
    X11Show(window, DeadlineFromNow());
    return;
  }
  const RECT wanted = window.client;
  // Placed by its frame's corner already (PlaceUntil), unless the frame the
  // window manager reported has changed since.
  MoveX11Window(window, CornerAt(window, wanted));
  window.mappedOnce = true;
  const uint64_t end = DeadlineFromNow();
  const unsigned long mark = X11RequestMark();
  // The window manager places and frames the window before it maps it: where
  // the drawing area is already at its place, there is nothing to wait for,
  // and any later change of the window manager's comes as a queued message.
  // Otherwise its answer is awaited before the place is checked and
  // corrected.
  X11Show(window, end);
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
  XIconifyWindow(X11Display(), window.x11.xid, DefaultScreen(X11Display()));
  XFlush(X11Display());
  // Reported once the window manager has done it (WM_STATE iconic or
  // _NET_WM_STATE_HIDDEN). Where it does not minimise (i3 has no iconic
  // state), nothing is reported and the window stays as it was.
  if (!Settle(static_cast<int>(kDeadlineMs), [&] { return window.minimised; })) {
    X11KeepFullScreen(window);
    ReportSize(window);
    ReconcileFocus(window);
    return;
  }
  ReportSize(window);
  SendDeactivate(window);
  ReconcileFocus(window);
}

void X11KeepFullScreen(Window& window) {
  // Workaround(i3 4.22, full screen lost with the focus): i3 (and sway's
  // Xwayland) take a full-screen window out of full screen as another window
  // takes the focus, where Windows minimises it; it is full screen again, as
  // the program still believes it is, once it is not minimised.
  if (!window.mappedOnce || !window.fullScreen || !window.x11.fullScreenShown || window.x11.netFullScreen ||
      !HasWindowManager()) {
    return;
  }
  const RECT screen = PrimaryScreen();
  window.fullScreen = false;
  X11Place(window, screen, true);
  // Behind the messages already queued (its activation, sizes meanwhile).
  QueueSizeIfChanged(window);
}

void X11Restore(Window& window) {
  if (!window.minimised) return;
  X11Show(window, DeadlineFromNow());
  X11Activate(window);
  window.minimised = false;
  X11Place(window, window.client, window.fullScreen);
}

}  // namespace layer
