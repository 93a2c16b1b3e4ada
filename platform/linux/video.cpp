// Video start-up and shut-down of the Linux layer, over SDL2.
//
// Provides the start of SDL's video on the first call that needs a display
// (with the hints that keep SDL from acting on its own: no signal handlers, no
// minimising on focus loss, no quit when the last window closes), the one
// pixel format the layer offers, asked of SDL before any window exists, the
// choice of the back end after the driver SDL took, and the release of
// everything SDL holds when the program's WinMain has returned.
//
// The start-up gives SDL nothing the program does not use, and starts nothing
// that outlives it: no session bus (see StartWithoutBus), no screen-saver
// inhibition (a window on Windows does not hold the screen saver off), no
// input method (the program takes keys, not text). On X11 the OpenGL driver's
// libraries are loaded beside SDL's start (see WarmDriver).
//
// Left out: video drivers other than X11 unless SDL_VIDEODRIVER asks for one
// (Wayland is tried after X11 only when WAYLAND_DISPLAY is set, and not on a
// compositor that SDL 2.26 would crash on: see wayland/guards.cpp), and more
// than one start of SDL's video per process after a failure.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/layer.h"

namespace layer {
namespace {

bool& videoStarted = state.videoStarted;
bool& videoFailed = state.videoFailed;
const Backend*& backend = state.backend;

struct sigaction previousSegv {};

// A crash inside SDL's video start-up says so on standard error before the
// process ends as it would have (the previous handler, or the default one,
// takes the repeated fault).
void NoteCrash(int /*signal*/) {
  static const char text[] = "opengl_gdiplus: SDL's video start-up crashed (SIGSEGV)\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
  sigaction(SIGSEGV, &previousSegv, nullptr);
}

// Whether SDL may start its Wayland driver (as the hint below and
// WaylandCanStart decide): SDL_VIDEODRIVER names it, or there is a Wayland
// compositor and no X display.
bool MayUseWayland() {
  const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
  if (chosen != nullptr) return std::strstr(chosen, "wayland") != nullptr;
  return SDL_getenv("WAYLAND_DISPLAY") != nullptr && SDL_getenv("DISPLAY") == nullptr;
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

// The OpenGL driver's libraries, opened on a thread of their own while SDL's
// video starts on the X connection (some 50 round trips, the keyboard, the
// input method's server), so that SDL_CreateWindow finds them loaded:
// libGL, Mesa's GLX and the DRI driver (with LLVM, the largest part of a
// window's start-up under Mesa). The driver is Mesa's one file for every
// kind of hardware (swrast_dri.so and the hardware drivers' names are links
// to it), beside Mesa's GLX; where GLX is another vendor's or the driver is
// chosen otherwise (LIBGL_DRIVERS_PATH, MESA_LOADER_DRIVER_OVERRIDE), nothing
// is opened. The libraries stay open until ShutDown.
void* (&warmed)[3] = state.warmedDriver;

void WarmDriver() {
  warmed[0] = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  warmed[1] = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  char folder[4096] = {};
  if (warmed[1] == nullptr || dlinfo(warmed[1], RTLD_DI_ORIGIN, folder) != 0) return;
  const std::string driver = std::string(folder) + "/dri/swrast_dri.so";
  if (access(driver.c_str(), R_OK) == 0) warmed[2] = dlopen(driver.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

bool WarmsDriver() {
  const char* display = SDL_getenv("DISPLAY");
  const char* vendor = SDL_getenv("__GLX_VENDOR_LIBRARY_NAME");
  return display != nullptr && *display != '\0' && SDL_getenv("LIBGL_DRIVERS_PATH") == nullptr &&
         SDL_getenv("MESA_LOADER_DRIVER_OVERRIDE") == nullptr &&
         (vendor == nullptr || std::strcmp(vendor, "mesa") == 0);
}

void CloseDriver() {
  for (void*& handle : warmed) {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
}

// SDL's start connects to the session bus (SDL_InitSubSystem), for
// screen-saver inhibition and input methods, neither of which the program
// uses.
// Workaround(libdbus 1.14, autolaunch): where no bus is set, libdbus starts
// one (dbus-launch --autolaunch: a dbus-daemon that outlives the program).
// So SDL is given none: an address libdbus refuses at once, for SDL's start
// only, after which SDL keeps D-Bus off for good. Only on Wayland, where a
// bus is there, SDL has it, to ask the desktop's cursor theme and size. What the program starts later (the message
// box's helper) sees the environment as it was.
//
// SDL's events start first: that is where SDL opens libdbus, which would
// otherwise wait for the driver's loading (the dynamic linker does one at a
// time); then the driver is loaded beside SDL's video start.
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
  std::thread warm;
  if (WarmsDriver()) warm = std::thread(WarmDriver);
  result = StartSdlVideo();
  if (warm.joinable()) warm.join();
  if (result != 0) SDL_QuitSubSystem(SDL_INIT_EVENTS);
  return result;
}

}  // namespace

State state;

X11State& X11() { return state.x11; }

bool EnsureVideo() {
  if (videoStarted) return true;
  if (videoFailed) return false;
  // The program handles its own focus loss and ends only through its window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A window on Windows does not hold the screen saver off.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // Only a real display will do; SDL would otherwise fall back to a driver
  // without one. SDL_VIDEODRIVER, when set, still chooses.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") != nullptr ? "x11,wayland" : "x11");
  }
  if (const char* reason = nullptr; !WaylandCanStart(reason)) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", reason);
    videoFailed = true;
    return false;
  }
  if (StartWithoutBus() != 0) {
    std::fprintf(stderr, "opengl_gdiplus: cannot open the display: %s\n", SDL_GetError());
    videoFailed = true;
    return false;
  }
  // Any driver but X11 (Wayland, or another that SDL_VIDEODRIVER names) lets
  // a client neither place its windows nor learn where they are.
  backend = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0 ? &kX11Backend : &kWaylandBackend;
  backend->start();
  // The program takes keys, not text: no input method sees them.
  SDL_StopTextInput();
  // The one pixel format the layer offers: double-buffered RGBA with at least
  // 8 bits a colour and 16 depth bits, on a compatibility context. X11 fixes
  // it when the window is created, so it is asked for here.
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  videoStarted = true;
  return true;
}

void ShutDown() {
  DeleteAllContexts();
  ReleaseAllWindows();
  if (backend != nullptr) backend->stop();
  backend = nullptr;
  if (videoStarted) SDL_Quit();
  videoStarted = false;
  CloseDriver();
}

const Backend& CurrentBackend() { return *backend; }

int StartSdlVideo() {
  struct sigaction note {};
  note.sa_handler = NoteCrash;
  sigemptyset(&note.sa_mask);
  note.sa_flags = static_cast<int>(SA_RESETHAND);
  sigaction(SIGSEGV, &note, &previousSegv);
  const int result = SDL_Init(SDL_INIT_VIDEO);
  sigaction(SIGSEGV, &previousSegv, nullptr);
  return result;
}

}  // namespace layer
