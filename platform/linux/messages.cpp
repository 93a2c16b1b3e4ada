// The message queue of the Linux layer: PeekMessageA, WaitMessage,
// TranslateMessage, DispatchMessageA, PostMessageA and PostQuitMessage over
// one queue that merges the program's posted messages with SDL's events.
//
// SDL events become messages as Windows would send them:
//   focus gained / lost      -> WM_ACTIVATE, whole parameter 1 / 0 (the high
//                               word is 1 while the window is minimised),
//                               through focus.cpp;
//   size changed, minimised, restored by the window manager -> WM_SIZE;
//   the close button         -> WM_CLOSE;
//   keys                     -> WM_KEYDOWN / WM_KEYUP, or WM_SYSKEYDOWN /
//                               WM_SYSKEYUP while Alt is held (Alt+Return and
//                               its auto-repeats included), with Windows
//                               virtual-key codes and the repeat, context and
//                               previous-state bits in lParam.
// WaitMessage blocks on the display connection (SDL_WaitEventTimeout where
// the back end cannot), so an idle program uses no processor time; the
// placement calls wait the same way.
//
// Left out: mouse, paint and character messages other than Escape's WM_CHAR
// (27); message filters by window or range are honoured, PM_NOREMOVE too, but
// there are no sent-message or hook semantics across threads (the program has
// one thread). WM_QUIT is queued in order like any posted message.
#include <deque>

#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr WPARAM kSizeRestored = 0;
constexpr WPARAM kSizeMinimised = 1;

auto& queue = state.queue;

MSG MakeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = static_cast<DWORD>(SDL_GetTicks64());
  return msg;
}

// Windows virtual-key code of an SDL key, or 0 for keys the layer ignores.
WPARAM VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return static_cast<WPARAM>(0x70 + (key - SDLK_F1));
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_BACKSPACE:
      return 0x08;
    case SDLK_TAB:
      return 0x09;
    case SDLK_SPACE:
      return 0x20;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_UP:
      return 0x26;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_DOWN:
      return 0x28;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return 0x10;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return 0x11;
    case SDLK_LALT:
    case SDLK_RALT:
      return 0x12;
    default:
      return 0;
  }
}

void QueueKey(const SDL_KeyboardEvent& key) {
  Window* window = FindBySdlId(key.windowID);
  if (window == nullptr) window = FindWindow(reinterpret_cast<HWND>(static_cast<LONG_PTR>(ActiveWindowId())));
  if (window == nullptr) return;
  const WPARAM virtualKey = VirtualKey(key.keysym.sym);
  if (virtualKey == 0) return;

  const bool down = key.type == SDL_KEYDOWN;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0 || virtualKey == 0x12;
  const bool system = alt || virtualKey == 0x79;  // F10 is a system key too
  UINT message = 0;
  if (down) {
    message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
  } else {
    message = system ? WM_SYSKEYUP : WM_KEYUP;
  }

  // Repeat count 1, scan code, context code (Alt held), previous key state and
  // transition state, as Windows packs them.
  ULONG_PTR bits = 1u | ((static_cast<ULONG_PTR>(key.keysym.scancode) & 0xFFu) << 16);
  if ((key.keysym.mod & KMOD_ALT) != 0) bits |= ULONG_PTR{1} << 29;
  if (!down || key.repeat != 0) bits |= ULONG_PTR{1} << 30;
  if (!down) bits |= ULONG_PTR{1} << 31;
  queue.push_back(MakeMessage(HandleOf(*window), message, virtualKey, static_cast<LPARAM>(bits)));
}

void HandleWindowEvent(const SDL_WindowEvent& event, bool settling) {
  Window* window = FindBySdlId(event.windowID);
  if (window == nullptr) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_MOVED:
      if (!window->minimised) {
        const LONG width = window->client.right - window->client.left;
        const LONG height = window->client.bottom - window->client.top;
        const POINT corner = PrimaryCorner();
        const LONG x = event.data1 - corner.x;
        const LONG y = event.data2 - corner.y;
        window->client = {x, y, x + width, y + height};
      }
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      window->client.right = window->client.left + event.data1;
      window->client.bottom = window->client.top + event.data2;
      if (!settling) QueueSizeIfChanged(*window);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      window->minimised = true;
      if (!settling) QueueSizeIfChanged(*window);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
      if (window->minimised && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MINIMIZED) == 0) {
        window->minimised = false;
        if (!settling) QueueSizeIfChanged(*window);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (settling) {
        window->focusEventSeen = true;
      } else if (event.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
        QueueActivate(*window);
      } else {
        QueueDeactivate(*window);
      }
      break;
    case SDL_WINDOWEVENT_CLOSE:
      queue.push_back(MakeMessage(HandleOf(*window), WM_CLOSE, 0, 0));
      break;
    default:
      break;
  }
}

bool Matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
  if (window != nullptr && msg.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

}  // namespace

void HandleEvent(const SDL_Event& event, bool settling) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      HandleWindowEvent(event.window, settling);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      QueueKey(event.key);
      break;
    default:
      // SDL_QUIT only follows a window's close request, which is WM_CLOSE.
      break;
  }
}

bool ActivationQueued(const Window& window) {
  const HWND handle = HandleOf(window);
  for (const MSG& message : queue) {
    if (message.hwnd == handle && message.message == WM_ACTIVATE && LOWORD(message.wParam) != WA_INACTIVE) return true;
  }
  return false;
}

void PumpEvents(bool settling) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (!settling) PlaceDueFrames();
  SDL_Event event;
  for (;;) {
    if (CurrentBackend().pollEvent(event) != 1) break;
    HandleEvent(event, settling);
  }
  if (!settling) CheckActivation();
}

void WaitForEvents(int timeoutMs, bool settling) {
  if (CurrentBackend().waitForInput(timeoutMs)) return;
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, timeoutMs) == 1) HandleEvent(event, settling);
}

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  queue.push_back(MakeMessage(window, message, wParam, lParam));
}

LRESULT Send(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  return window.proc(HandleOf(window), message, wParam, lParam);
}

namespace {

// The size message due if the drawing area differs from what the window
// procedure was last told; false if none is due.
bool SizeChange(Window& window, WPARAM& kind, LPARAM& size) {
  const int width = window.minimised ? 0 : static_cast<int>(window.client.right - window.client.left);
  const int height = window.minimised ? 0 : static_cast<int>(window.client.bottom - window.client.top);
  if (width == window.reportedWidth && height == window.reportedHeight) return false;
  window.reportedWidth = width;
  window.reportedHeight = height;
  kind = window.minimised ? kSizeMinimised : kSizeRestored;
  size = static_cast<LPARAM>((static_cast<ULONG_PTR>(height & 0xFFFF) << 16) | static_cast<ULONG_PTR>(width & 0xFFFF));
  return true;
}

}  // namespace

void ReportSize(Window& window) {
  WPARAM kind = 0;
  LPARAM size = 0;
  if (SizeChange(window, kind, size)) Send(window, WM_SIZE, kind, size);
}

void QueueSizeIfChanged(Window& window) {
  WPARAM kind = 0;
  LPARAM size = 0;
  if (SizeChange(window, kind, size)) queue.push_back(MakeMessage(HandleOf(window), WM_SIZE, kind, size));
}

}  // namespace layer

using namespace layer;

extern "C" {

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (msg == nullptr) return FALSE;
  PumpEvents(false);
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (!Matches(*it, window, filterMin, filterMax)) continue;
    *msg = *it;
    if ((removeMessage & PM_REMOVE) != 0) queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI WaitMessage() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return FALSE;
  const std::size_t before = queue.size();
  for (;;) {
    PumpEvents(false);
    if (queue.size() > before) return TRUE;
    WaitForEvents(-1, false);
  }
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (msg == nullptr) return FALSE;
  if (msg->message != WM_KEYDOWN) return FALSE;
  if (msg->wParam != VK_ESCAPE) return FALSE;
  // The character comes next, ahead of anything queued behind the key.
  queue.push_front(MakeMessage(msg->hwnd, WM_CHAR, 27, msg->lParam));
  return TRUE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (msg == nullptr) return 0;
  Window* window = FindWindow(msg->hwnd);
  if (window == nullptr) return 0;
  return Send(*window, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && FindWindow(window) == nullptr) return FALSE;
  Post(window, message, wParam, lParam);
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  Post(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<unsigned int>(exitCode)), 0);
}

}  // extern "C"
