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

X11State::Key& xKey = state.x11.key;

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
// Workaround(SDL 2.26, X11_ReconcileKeyboardState): SDL makes up key events
// as the focus goes (SDL_ResetKeyboard releases every key) and comes back
// (each key still held is pressed again); Windows sends none, and Alt+Return
// held through a moment without the focus would switch once more. A key
// event passes only right after the X key event it comes from, with that
// event's window where SDL names none and Alt where the X event has it held.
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

// Workaround(SDL 2.26, X11_SendWakeupEvent): SDL wakes a waiting
// SDL_WaitEventTimeout with a client message sent to a window, which can race
// with that window's destruction; so the layer waits on the connection itself.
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
