// The SDL back end: the layer over SDL2's video, for Wayland (where
// wayland/placement.cpp places the windows) and any driver SDL_VIDEODRIVER
// names; a module of its own, opengl_gdiplus_sdl.so, that the layer loads only
// when it starts here (video.cpp, docs/linux-layer.md). Provides SDL's start
// with the hints that keep SDL from acting on its own, the one pixel format,
// windows, SDL's events as the layer's, OpenGL and SDL's message box (zenity's
// on Wayland). Left out: placing windows on drivers other than Wayland's
// (windows there are placed as on Wayland).
#include <SDL2/SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/layer.h"
#include "platform/linux/wayland/backend.h"

namespace layer {
namespace {

// A crash inside SDL's video start-up says so on standard error before the
// process ends as it would have (the previous handler, or the default one,
// takes the repeated fault).
void NoteCrash(int /*signal*/) {
  static const char text[] = "opengl_gdiplus: SDL's video start-up crashed (SIGSEGV)\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
  sigaction(SIGSEGV, &state.sdl.previousSegv, nullptr);
}

}  // namespace

int StartSdlVideo() {
  struct sigaction note {};
  note.sa_handler = NoteCrash;
  sigemptyset(&note.sa_mask);
  note.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGSEGV, &note, &state.sdl.previousSegv);
  const int result = SDL_Init(SDL_INIT_VIDEO);
  sigaction(SIGSEGV, &state.sdl.previousSegv, nullptr);
  return result;
}

namespace {

// Whether SDL starts its Wayland driver: SDL_VIDEODRIVER names it, or there
// is a Wayland compositor and no X display.
bool MayUseWayland() {
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr) return std::strstr(chosen, "wayland") != nullptr;
  return SDL_getenv("WAYLAND_DISPLAY") != nullptr;
}

// Whether a session bus is there to connect to without starting one: an
// address in DBUS_SESSION_BUS_ADDRESS, or the user's bus socket, which libdbus
// looks for in XDG_RUNTIME_DIR.
bool SessionBusConfigured() {
  const char* address = SDL_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = SDL_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat bus {};
  return stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

// SDL's start connects to the session bus (SDL_InitSubSystem), for
// screen-saver inhibition and input methods, neither of which the program
// uses.
// Workaround(libdbus 1.14, autolaunch): where no bus is set, libdbus starts
// one (dbus-launch --autolaunch: a dbus-daemon that outlives the program).
// So SDL is given none: an address libdbus refuses at once, for SDL's start
// only, after which SDL keeps D-Bus off for good. On Wayland with a bus, SDL
// has it, to ask the desktop's cursor theme and size. What the program starts
// later (the message box's helper) sees the environment as it was.
int StartWithoutBus() {
  if (MayUseWayland() && SessionBusConfigured()) return StartSdlVideo();
  const char* previous = SDL_getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string kept = previous != nullptr ? previous : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  int result = SDL_InitSubSystem(SDL_INIT_EVENTS);
  if (previous != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (result != 0) return result;
  result = StartSdlVideo();
  if (result != 0) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  return result;
}

bool Start(std::string& reason) {
  // The program handles its own focus loss and ends only through its window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A window on Windows does not hold the screen saver off.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Only a real display will do; SDL would otherwise fall back to a driver
  // without one. SDL_VIDEODRIVER, when set, still chooses.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
  if (const char* refusal = nullptr; !WaylandCanStart(refusal)) {
    reason = refusal;
    return false;
  }
  if (StartWithoutBus() != 0) {
    reason = SDL_GetError();
    return false;
  }
  // The program takes keys, not text: no input method sees them.
  SDL_StopTextInput();
  // The one pixel format the layer offers: double-buffered RGBA with at least
  // 8 bits a colour and 16 depth bits, on a compatibility context.
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  return true;
}

void Stop() { SDL_Quit(); }

// An SDL window for OpenGL where the display offers it, and without where it
// does not (`noOpenGl` then says why).
bool CreateWindow(Window& window, const char* title, int x, int y, int width, int height, std::string& error) {
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (!Decorated(window.style)) flags |= SDL_WINDOW_BORDERLESS;
  SDL_Window* sdl = SDL_CreateWindow(title, x, y, width, height, flags | SDL_WINDOW_OPENGL);
  if (sdl == nullptr) {
    window.noOpenGl = SDL_GetError();
    if (window.noOpenGl.empty()) window.noOpenGl = "the display offers no OpenGL";
    sdl = SDL_CreateWindow(title, x, y, width, height, flags);
  }
  if (sdl == nullptr) {
    error = SDL_GetError();
    return false;
  }
  window.sdl.window = sdl;
  window.sdl.decorated = Decorated(window.style);
  window.native = true;
  return true;
}

void DestroyWindow(Window& window) {
  SDL_DestroyWindow(SdlOf(window));
  window.sdl.window = nullptr;
}

Window* FindBySdlId(Uint32 sdlId) {
  Window* found = nullptr;
  ForEachLiveWindow([&](Window& window) {
    if (found == nullptr && SDL_GetWindowID(SdlOf(window)) == sdlId) found = &window;
  });
  return found;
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

void HandleWindowEvent(const SDL_WindowEvent& event, bool settling) {
  Window* window = FindBySdlId(event.windowID);
  if (window == nullptr) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_MOVED:
      OnMoved(*window, event.data1, event.data2);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      OnResized(*window, event.data1, event.data2, settling);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      OnMinimised(*window, settling);
      break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_SHOWN:
      if ((SDL_GetWindowFlags(SdlOf(*window)) & SDL_WINDOW_MINIMIZED) == 0) OnRestored(*window, settling);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      OnFocus(*window, event.event == SDL_WINDOWEVENT_FOCUS_GAINED, settling);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      OnClose(*window);
      break;
    default:
      break;
  }
}

void PumpEvents(bool settling) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  SDL_Event event;
  while (SDL_PollEvent(&event) == 1) {
    if (event.type == SDL_WINDOWEVENT) {
      HandleWindowEvent(event.window, settling);
    } else if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const SDL_KeyboardEvent& key = event.key;
      const bool down = key.type == SDL_KEYDOWN;
      OnKey(FindBySdlId(key.windowID), VirtualKey(key.keysym.sym), static_cast<unsigned>(key.keysym.scancode), down,
            key.repeat != 0, (key.keysym.mod & KMOD_ALT) != 0);
    }
    // SDL_QUIT only follows a window's close request, which is WM_CLOSE.
  }
}

// Leaves the event in SDL's queue for the next pumping.
void WaitForEvents(int timeoutMs) { SDL_WaitEventTimeout(nullptr, timeoutMs); }

bool PrimaryScreen(RECT& bounds) {
  SDL_Rect rect{0, 0, 0, 0};
  if (SDL_GetDisplayBounds(0, &rect) != 0) return false;
  bounds = {rect.x, rect.y, rect.x + rect.w, rect.y + rect.h};
  return true;
}

void* CreateContext(Window& window, std::string& error) {
  SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
  SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
  SDL_GLContext created = SDL_GL_CreateContext(SdlOf(window));
  // SDL makes a new context current; wglCreateContext does not.
  if (created != nullptr) {
    SDL_GL_MakeCurrent(previousWindow, previousContext);
  } else {
    error = SDL_GetError();
  }
  return created;
}

bool MakeCurrent(Window* window, void* context, std::string& error) {
  if (SDL_GL_MakeCurrent(window != nullptr ? SdlOf(*window) : nullptr, context) == 0) return true;
  error = SDL_GetError();
  return false;
}

int MessageBox(const char* caption, const char* text, UINT type, std::string& error) {
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  const UINT icon = type & 0xF0u;
  if (icon == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
  if (icon == 0x30u) kind = SDL_MESSAGEBOX_WARNING;  // MB_ICONWARNING
  if (SDL_ShowSimpleMessageBox(kind, caption, text, nullptr) != 0) {
    error = SDL_GetError();
    return 0;
  }
  return 1;
}

const Backend kSdlBackend = {
    .name = "wayland",
    .start = Start,
    .stop = Stop,
    .createWindow = CreateWindow,
    .destroyWindow = DestroyWindow,
    .hide = [](Window& window) { SDL_HideWindow(SdlOf(window)); },
    .raise = [](Window& window) { SDL_RaiseWindow(SdlOf(window)); },
    .setTopmost = [](Window& window,
                     bool topmost) { SDL_SetWindowAlwaysOnTop(SdlOf(window), topmost ? SDL_TRUE : SDL_FALSE); },
    .hasFocus = [](const Window& window) { return (SDL_GetWindowFlags(SdlOf(window)) & SDL_WINDOW_INPUT_FOCUS) != 0; },
    .primaryScreen = PrimaryScreen,
    .place = WaylandPlace,
    .applyFrame = WaylandApplyFrame,
    .map = WaylandMap,
    .minimise = WaylandMinimise,
    .restore = WaylandRestore,
    .activated = WaylandActivated,
    .pumpEvents = PumpEvents,
    .waitForEvents = WaitForEvents,
    .createContext = CreateContext,
    .deleteContext = [](void* context) { SDL_GL_DeleteContext(context); },
    .makeCurrent = MakeCurrent,
    .currentContext = []() -> void* { return SDL_GL_GetCurrentContext(); },
    .swapBuffers = [](Window& window) { SDL_GL_SwapWindow(SdlOf(window)); },
    .messageBox = MessageBox,
};

}  // namespace
}  // namespace layer

// The module's one entry, which video.cpp looks up.
extern "C" __attribute__((visibility("default"))) const layer::Backend* layer_sdl_backend() {
  return &layer::kSdlBackend;
}
