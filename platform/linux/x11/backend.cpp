// The X11 back end: its table of operations (kX11Backend), and what it does
// around SDL's own X11 driver: the X events SDL hands on, which tell of a
// change of window manager, of the answers to a placement and of the window a
// key went to; the window's class and first frame at its creation; and the
// waits on the display connection.
#include <SDL2/SDL.h>

#include "platform/linux/layer.h"
#include "platform/linux/x11/backend.h"
#include "platform/linux/x11/server.h"

namespace layer {
namespace {

// The X event SDL handed on last, if it was a key press or release.
struct XKey {
  bool last = false;
  unsigned long window = 0;
  bool alt = false;
} xKey;

// The live window whose SDL window is that X window, or null.
Window* FindByX11Window(unsigned long xwindow) {
  Window* found = nullptr;
  ForEachLiveWindow([&](Window& window) {
    if (found == nullptr && X11IsWindow(window.sdl, xwindow)) found = &window;
  });
  return found;
}

// SDL hands on each X event it takes off the connection (SDL 2.26 does so in
// X11_DispatchEvent once SDL_SYSWMEVENT is enabled), just before the events
// it makes of it: the layer looks at them for a change of window manager and
// for its answers to a placement, and keeps them out of the queue.
//
// It also keeps out the key events that SDL 2.26 makes up itself: when the
// window loses the keyboard focus it releases every key held
// (SDL_ResetKeyboard), and when it gets it back it presses again each key
// still held (X11_ReconcileKeyboardState). Windows sends no key message for
// either, and a key held while the window manager takes the focus away for a
// moment (mutter does, as it re-frames a window whose decorations change)
// would come back as one more press: Alt+Return held through a full-screen
// switch would switch again. A key event passes only right after the X key
// event it comes from. (Left out: the release of a key held through a focus
// change, which SDL, having released it already, does not report.)
//
// In between, until SDL takes the focus back, SDL may name no window for a
// key, and has released Alt in its own idea of the keys; yet the server
// delivers the key to the window, which has the focus again. Such a key is
// given the window of the X event, and Alt where the X event has it held, so
// that Alt+Return held through the switch switches on each repeat.
int NoteSystemEvent(void* /*unused*/, SDL_Event* event) {
  if (event->type == SDL_SYSWMEVENT) {
    if (event->syswm.msg != nullptr) {
      X11NoteEvent(*event->syswm.msg);
      xKey.last = X11KeyTarget(*event->syswm.msg, xKey.window, xKey.alt);
    }
    return 0;
  }
  if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return 1;
  if (!xKey.last) return 0;
  if (event->key.windowID == 0) {
    if (const Window* window = FindByX11Window(xKey.window); window != nullptr) {
      event->key.windowID = SDL_GetWindowID(window->sdl);
    }
  }
  if (xKey.alt && (event->key.keysym.mod & KMOD_ALT) == 0) {
    event->key.keysym.mod = static_cast<Uint16>(event->key.keysym.mod | KMOD_LALT);
  }
  return 1;
}

void Start() {
  X11InstallErrorHandler();
  SDL_SetEventFilter(NoteSystemEvent, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void Stop() { X11ForgetDisplays(); }

void Created(Window& window) {
  // Window managers and desktop rules know the window by its class.
  X11NameClass(window.sdl, window.className.c_str());
  if (Decorated(window.style) && !NonZero(DecoratedFrame())) {
    // Before any window has been mapped, the window manager's estimate of its
    // frame, so that AdjustWindowRectEx is right from the start.
    Frame estimate;
    if (X11RequestFrameExtents(window.sdl, 200, estimate.top, estimate.left, estimate.bottom, estimate.right)) {
      SetDecoratedFrame(estimate);
    }
  }
}

int PollEvent(SDL_Event& event) {
  const X11SdlFrameLookups lookups;
  return SDL_PollEvent(&event);
}

// On the connection itself rather than in SDL_WaitEventTimeout: SDL 2.26
// wakes a waiting SDL_WaitEventTimeout with a client message sent to a window
// (X11_SendWakeupEvent), which can race with that window's destruction.
bool WaitForInput(int timeoutMs) {
  SDL_Window* any = AnySdlWindow();
  return any != nullptr && X11WaitForInput(any, timeoutMs);
}

}  // namespace

bool HasWindowManager() {
  SDL_Window* any = AnySdlWindow();
  return any != nullptr && X11HasWindowManager(any);
}

const Backend kX11Backend = {
    .name = "x11",
    .start = Start,
    .stop = Stop,
    .created = Created,
    .place = X11Place,
    .applyFrame = X11ApplyFrame,
    .placeDueFrames = X11PlaceDueFrames,
    .map = X11Map,
    .minimise = X11Minimise,
    .restore = X11Restore,
    .pollEvent = PollEvent,
    .waitForInput = WaitForInput,
    .beginGlCalls = X11BeginGlCalls,
    .endGlCalls = X11EndGlCalls,
};

}  // namespace layer
