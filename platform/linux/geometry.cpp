// Frames and rectangles of the Linux layer's windows, the primary screen, and
// the placement calls, which the back end carries out (x11/placement.cpp,
// wayland/placement.cpp).
//
// A style with a caption or sizing border is decorated: the window manager's
// (or compositor's) own frame goes around its drawing area, of the size the
// back end last learnt (SetDecoratedFrame; none on Wayland, where a client
// cannot learn it). Any other style has no frame.
#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr DWORD kDecoration = WS_CAPTION | WS_THICKFRAME;

Frame& decoratedFrame = state.decoratedFrame;

}  // namespace

bool Decorated(DWORD style) { return (style & kDecoration) != 0; }

Frame DecoratedFrame() { return decoratedFrame; }

void SetDecoratedFrame(const Frame& frame) { decoratedFrame = frame; }

Frame FrameOf(const Window& window) { return window.framed ? decoratedFrame : Frame{}; }

bool NonZero(const Frame& frame) { return frame.top != 0 || frame.left != 0 || frame.bottom != 0 || frame.right != 0; }

RECT Grow(const RECT& rect, const Frame& frame) {
  return {rect.left - frame.left, rect.top - frame.top, rect.right + frame.right, rect.bottom + frame.bottom};
}

RECT Shrink(const RECT& rect, const Frame& frame) {
  return {rect.left + frame.left, rect.top + frame.top, rect.right - frame.right, rect.bottom - frame.bottom};
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The primary monitor as the back end reads it (X11: RandR's primary output).
RECT PrimaryScreen() {
  RECT bounds{0, 0, 0, 0};
  if (!EnsureVideo() || !CurrentBackend().primaryScreen(bounds)) return {0, 0, 0, 0};
  return {0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
}

POINT PrimaryCorner() {
  RECT bounds{0, 0, 0, 0};
  if (!EnsureVideo() || !CurrentBackend().primaryScreen(bounds)) return {0, 0};
  return {bounds.left, bounds.top};
}

void SetTopmost(Window& window, bool topmost) {
  if (window.topmost == topmost) return;
  window.topmost = topmost;
  CurrentBackend().setTopmost(window, topmost);
}

void Place(Window& window, const RECT& target, bool fullScreen) { CurrentBackend().place(window, target, fullScreen); }

void ApplyFrame(Window& window) { CurrentBackend().applyFrame(window); }

void PlaceDueFrames() { CurrentBackend().placeDueFrames(); }

void Map(Window& window) { CurrentBackend().map(window); }

void Minimise(Window& window) { CurrentBackend().minimise(window); }

void Restore(Window& window) { CurrentBackend().restore(window); }

}  // namespace layer
