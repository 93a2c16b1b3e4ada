// The Linux layer's own shared state: the windows it manages, the one message
// queue, and the helpers the layer files share. Nothing here is seen by the
// program; app/ and graphics/ only see the Windows declarations.
#pragma once

#include <SDL2/SDL.h>

#include <string>

#include "platform/platform.h"

namespace layer {

// Frame sizes around a window's drawing area, in pixels.
struct Frame {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

struct Window {
  int id = 0;
  SDL_Window* sdl = nullptr;
  WNDPROC proc = nullptr;
  std::string className;
  DWORD style = 0;
  DWORD exStyle = 0;
  // The drawing area in screen coordinates, as the program sees it.
  RECT client{};
  bool shown = false;  // mapped by the layer at least once
  bool minimised = false;
  bool topmost = false;
  bool fullScreen = false;  // in the window manager's full-screen state
  bool bordered = true;     // decorations currently asked of the window manager
  bool destroyed = false;
  int reportedWidth = -1;  // the last size told to the window procedure
  int reportedHeight = -1;
  int pixelFormat = 0;
  int contexts = 0;             // rendering contexts created on its device context
  bool focusEventSeen = false;  // a focus change arrived while settling
};

// Starts SDL's video on first use; false (with the reason on stderr) when no
// display can be opened.
bool EnsureVideo();
void ShutDown();

// The live window behind a handle, or null (unknown or destroyed).
Window* FindWindow(HWND handle);
// Any window ever created under that id, destroyed ones included.
Window* FindAnyWindow(int id);
Window* FindBySdlId(Uint32 sdlId);
HWND HandleOf(const Window& window);
void ReleaseSdlWindowIfUnused(Window& window);

// True when a window manager runs on the display.
bool HasWindowManager();

// The window that the layer treats as active, or 0.
int ActiveWindowId();
void SetActiveWindowId(int id);

// Calls the window procedure at once, as SendMessage does.
LRESULT Send(Window& window, UINT message, WPARAM wParam, LPARAM lParam);
// Appends a message to the queue.
void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends WM_SIZE when the drawing area differs from what the window procedure
// was last told.
void ReportSize(Window& window);
// Queues WM_SIZE instead, for changes the window manager made on its own.
void QueueSizeIfChanged(Window& window);

// Takes SDL's pending events into the queue. While `settling` is set (inside
// a placement call of the layer), geometry and focus events only update the
// layer's knowledge: the call itself reports the outcome.
void PumpEvents(bool settling);
void HandleEvent(const SDL_Event& event, bool settling);
// Blocks until SDL may have new events or `timeoutMs` passes (-1: no limit),
// using no processor time. On X11 it waits on the connection itself rather
// than in SDL_WaitEvent, whose wake-up messages to a window can race with the
// window's destruction.
void WaitForEvents(int timeoutMs, bool settling);
// Pumps events, waiting at most `timeoutMs` in total, until `done` holds.
template <typename Done>
bool Settle(int timeoutMs, Done done) {
  const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(timeoutMs);
  for (;;) {
    PumpEvents(true);
    if (done()) return true;
    const Uint64 now = SDL_GetTicks64();
    if (now >= end) return false;
    WaitForEvents(static_cast<int>(end - now < 5 ? end - now : 5), true);
  }
}
// Brings the layer's idea of the active window in line with SDL's keyboard
// focus, queueing WM_ACTIVATE for the net change, where a focus event came.
void ReconcileFocus(Window& window);
void ReconcileAllFocus();

}  // namespace layer
