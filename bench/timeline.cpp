// Where a start-up's time goes: a library preloaded into a command (the
// program or a minimal OpenGL program) that notes when the big steps of a
// start-up begin and end, and writes them to standard error when the command
// is ended. Used for one diagnostic run per picture, never in the timed runs.
//
// Times are milliseconds from BENCH_T0 (CLOCK_MONOTONIC nanoseconds, set by
// the bench just before it starts the command); without it, from the moment
// the library was loaded.
//
// Noted: the library's loading, SDL_Init, SDL_CreateWindow (the program's X11
// back end makes no SDL call: its parts are the spanned Xlib and GLX calls),
// SDL_GL_CreateContext, the opening of the picture file, gluBuild2DMipmaps,
// SDL_ShowWindow and the first SDL_GL_SwapWindow / glXSwapBuffers; before
// that first frame also every SDL_SetWindowPosition and SDL_SetWindowSize,
// and the time spent waiting, by the call waited in (see Waits). For GLFW: glfwInit,
// glfwCreateWindow, the first glfwMakeContextCurrent, glfwShowWindow and
// glfwSwapBuffers, and every glfwSetWindowPos before the first frame.
// gluBuild2DMipmaps is noted whether it is called by name or found by dlsym.
//
// Spans: the calls inside a start-up that make up its parts (the X
// connection, D-Bus, XInput2, XRandR, the input method, the screen saver,
// each library opened, the visual choice, each window and GL context made),
// each counted with its total time before the first frame, whether called by
// name or found by dlsym (SDL finds its D-Bus and GLX calls so) or through
// glXGetProcAddressARB. Written as "timeline-span NAME COUNT TOTAL_MS
// FIRST_BEGIN_MS" lines.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Mark {
  const char* what;
  double ms;
};

Mark marks[64];
int markCount = 0;
long long origin = 0;

long long Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void Note(const char* what) {
  if (markCount < 64) marks[markCount++] = {what, static_cast<double>(Now() - origin) / 1e6};
}

// Before the first frame: how often and how long the command waited, by the
// call it waited in: SDL_WaitEventTimeout, poll (the program's layer waits
// on the X connection itself), sleeps (nanosleep, clock_nanosleep: SDL's
// SDL_Delay in its own waits for the window manager inside its window calls,
// and the layer's) and XSync (each a round trip to the X server; SDL's,
// found by dlsym, too).
bool swapped = false;
struct Waits {
  const char* kind;
  int count;
  long long ns;
};
constexpr int kWaitKinds = 4;
Waits waits[kWaitKinds] = {{"SDL_WaitEventTimeout", 0, 0}, {"poll", 0, 0}, {"sleep", 0, 0}, {"XSync", 0, 0}};
enum WaitKind { kWaitEvent, kPoll, kSleep, kSync };
Waits waitsBeforeFrame[kWaitKinds];
bool waitsNoted = false;

void NoteWait(WaitKind kind, long long begin) {
  if (swapped) return;
  ++waits[kind].count;
  waits[kind].ns += Now() - begin;
}

void NoteWaits() {
  for (int i = 0; i < kWaitKinds; ++i) waitsBeforeFrame[i] = waits[i];
  waitsNoted = true;
}

// The spans (see the top): by name, before the first frame.
struct Span {
  char name[48];
  int count;
  long long ns;
  long long first;
};
constexpr int kMaxSpans = 64;
Span spans[kMaxSpans];
int spanCount = 0;

void NoteSpanLocked(const char* name, long long begin, long long end) {
  for (int i = 0; i < spanCount; ++i) {
    if (std::strcmp(spans[i].name, name) == 0) {
      ++spans[i].count;
      spans[i].ns += end - begin;
      return;
    }
  }
  if (spanCount == kMaxSpans) return;
  Span& added = spans[spanCount++];
  std::snprintf(added.name, sizeof added.name, "%s", name);
  added.count = 1;
  added.ns = end - begin;
  added.first = begin - origin;
}

// Spans come from more than one thread (a library opened on one of the
// program's own).
std::atomic_flag spansBusy = ATOMIC_FLAG_INIT;

void NoteSpan(const char* name, long long begin) {
  if (swapped) return;
  const long long end = Now();
  while (spansBusy.test_and_set(std::memory_order_acquire)) {
  }
  NoteSpanLocked(name, begin, end);
  spansBusy.clear(std::memory_order_release);
}

void ReportSpans() {
  char line[160];
  for (int i = 0; i < spanCount; ++i) {
    const int n = std::snprintf(line, sizeof line, "timeline-span %s %d %.2f %.1f\n", spans[i].name, spans[i].count,
                                static_cast<double>(spans[i].ns) / 1e6, static_cast<double>(spans[i].first) / 1e6);
    if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
  }
}

void Report(int) {
  char line[128];
  for (int i = 0; i < markCount; ++i) {
    const int n = std::snprintf(line, sizeof line, "timeline %.1f %s\n", marks[i].ms, marks[i].what);
    if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
  }
  ReportSpans();
  for (int i = 0; waitsNoted && i < kWaitKinds; ++i) {
    const int n = std::snprintf(line, sizeof line, "timeline-waits %s %d %.1f\n", waitsBeforeFrame[i].kind,
                                waitsBeforeFrame[i].count, static_cast<double>(waitsBeforeFrame[i].ns) / 1e6);
    if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
  }
  _exit(0);
}

void LookUpNext();

__attribute__((constructor)) void Loaded() {
  const char* t0 = std::getenv("BENCH_T0");
  origin = t0 != nullptr ? std::atoll(t0) : Now();
  Note("loaded");
  LookUpNext();
  signal(SIGTERM, Report);
}

// The C library's own dlsym: this library defines one of its own (below).
using Dlsym = void* (*)(void*, const char*);
Dlsym RealDlsym() {
  static const auto real = [] {
    void* found = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    return reinterpret_cast<Dlsym>(found != nullptr ? found : dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
  }();
  return real;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(RealDlsym()(RTLD_NEXT, name));
}

using Build2DMipmaps = int (*)(unsigned, int, int, int, unsigned, unsigned, const void*);

int NotedBuild2DMipmaps(Build2DMipmaps real, unsigned target, int components, int width, int height, unsigned format,
                        unsigned type, const void* data) {
  Note("gluBuild2DMipmaps begins");
  const int result = real(target, components, width, height, format, type, data);
  Note("gluBuild2DMipmaps ends");
  return result;
}

// Mesa's gluBuild2DMipmaps as the program's Linux layer finds it (by dlsym on
// libGLU, behind a definition of its own).
Build2DMipmaps mesaBuild2DMipmaps = nullptr;

int FoundBuild2DMipmaps(unsigned target, int components, int width, int height, unsigned format, unsigned type,
                        const void* data) {
  return NotedBuild2DMipmaps(mesaBuild2DMipmaps, target, components, width, height, format, type, data);
}

using Sync = int (*)(void*, int);
Sync foundSync = nullptr;  // libX11's XSync, as SDL finds it by dlsym

int NotedSync(Sync real, void* display, int discard) {
  const long long begin = Now();
  const int result = real(display, discard);
  NoteWait(kSync, begin);
  return result;
}

int FoundSync(void* display, int discard) { return NotedSync(foundSync, display, discard); }

// A call's definition in a library opened without RTLD_GLOBAL (GLFW opens
// libXrandr so), which RTLD_NEXT does not see, when that library calls it
// itself and so comes here: the first definition other than this library's.
struct Search {
  const char* name;
  void* own;
  void* found;
};

int SearchObject(dl_phdr_info* info, size_t /*size*/, void* data) {
  auto& search = *static_cast<Search*>(data);
  if (search.found != nullptr || info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  void* handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return 0;
  void* found = RealDlsym()(handle, search.name);
  if (found != nullptr && found != search.own) search.found = found;
  dlclose(handle);
  return 0;
}

void* Elsewhere(const char* name, void* own) {
  Search search{name, own, nullptr};
  dl_iterate_phdr(SearchObject, &search);
  return search.found;
}

// The spanned calls (see the top). Each has its own wrapper for when it is
// found by dlsym or glXGetProcAddressARB (below), and a definition by name
// (after the namespace) for callers linked to it.
#define SPANNED(Ret, fn, Params, Args) \
  using fn##_t = Ret(*) Params;        \
  fn##_t found_##fn = nullptr;         \
  Ret Found_##fn Params {              \
    const long long begin = Now();     \
    Ret result = found_##fn Args;      \
    NoteSpan(#fn, begin);              \
    return result;                     \
  }
#define SPANNED_CALLS(X)                                                                                            \
  X(void*, XOpenDisplay, (const char* name), (name))                                                                \
  X(unsigned long, XInternAtom, (void* d, const char* name, int only), (d, name, only))                             \
  X(int, XInternAtoms, (void* d, char** names, int count, int only, unsigned long* atoms),                          \
    (d, names, count, only, atoms))                                                                                 \
  X(int, XkbSetDetectableAutoRepeat, (void* d, int detectable, int* supported), (d, detectable, supported))         \
  X(int, XIQueryVersion, (void* d, int* major, int* minor), (d, major, minor))                                      \
  X(int, XRRQueryVersion, (void* d, int* major, int* minor), (d, major, minor))                                     \
  X(void*, XRRGetScreenResourcesCurrent, (void* d, unsigned long w), (d, w))                                        \
  X(void*, XRRGetScreenResources, (void* d, unsigned long w), (d, w))                                               \
  X(void*, XRRGetOutputInfo, (void* d, void* r, unsigned long o), (d, r, o))                                        \
  X(void*, XRRGetCrtcInfo, (void* d, void* r, unsigned long c), (d, r, c))                                          \
  X(void*, XOpenIM, (void* d, void* db, char* name, char* cls), (d, db, name, cls))                                 \
  X(int, XkbGetUpdatedMap, (void* d, unsigned which, void* desc), (d, which, desc))                                 \
  X(void*, XkbGetMap, (void* d, unsigned which, unsigned device), (d, which, device))                               \
  X(unsigned long, XCreateWindow,                                                                                   \
    (void* d, unsigned long parent, int x, int y, unsigned w, unsigned h, unsigned border, int depth, unsigned cls, \
     void* visual, unsigned long mask, void* attributes),                                                           \
    (d, parent, x, y, w, h, border, depth, cls, visual, mask, attributes))                                          \
  X(int, XMapRaised, (void* d, unsigned long w), (d, w))                                                            \
  X(int, XMapWindow, (void* d, unsigned long w), (d, w))                                                            \
  X(int, XIfEvent, (void* d, void* e, int (*p)(void*, void*, char*), char* a), (d, e, p, a))                        \
  X(int, glXQueryExtension, (void* d, int* e, int* v), (d, e, v))                                                   \
  X(const char*, glXQueryExtensionsString, (void* d, int screen), (d, screen))                                      \
  X(void*, glXChooseVisual, (void* d, int screen, int* attributes), (d, screen, attributes))                        \
  X(void*, glXChooseFBConfig, (void* d, int screen, const int* attributes, int* n), (d, screen, attributes, n))     \
  X(void*, glXGetVisualFromFBConfig, (void* d, void* config), (d, config))                                          \
  X(void*, glXCreateContext, (void* d, void* visual, void* share, int direct), (d, visual, share, direct))          \
  X(void*, glXCreateContextAttribsARB, (void* d, void* config, void* share, int direct, const int* a),              \
    (d, config, share, direct, a))                                                                                  \
  X(int, glXMakeCurrent, (void* d, unsigned long drawable, void* context), (d, drawable, context))                  \
  X(void*, dbus_bus_get_private, (int type, void* error), (type, error))
SPANNED_CALLS(SPANNED)

// The spanned calls' next definitions, looked up when this library is loaded,
// before the command starts a thread: a look-up takes the dynamic linker's
// lock, which a thread opening a library (the program's driver, beside its
// connection) holds meanwhile, so that a call looked up then would seem to
// take as long as that load. Those not loaded yet are looked up at their
// first call.
#define NEXT(Ret, fn, Params, Args) fn##_t next_##fn = nullptr;
SPANNED_CALLS(NEXT)

void LookUpNext() {
#define LOOK_UP(Ret, fn, Params, Args) next_##fn = Next<fn##_t>(#fn);
  SPANNED_CALLS(LOOK_UP)
}

struct Hooked {
  const char* name;
  void** found;
  void* wrapper;
};
#define HOOKED(Ret, fn, Params, Args) \
  {#fn, reinterpret_cast<void**>(&found_##fn), reinterpret_cast<void*>(&Found_##fn)},
const Hooked hooked[] = {SPANNED_CALLS(HOOKED)};

// What a look-up found, or its wrapper when it is a spanned call.
void* HookFound(const char* name, void* found) {
  if (found == nullptr) return found;
  for (const Hooked& hook : hooked) {
    if (std::strcmp(hook.name, name) == 0) {
      *hook.found = found;
      return hook.wrapper;
    }
  }
  return found;
}

using GetProcAddress = void* (*)(const unsigned char*);
GetProcAddress foundGetProcAddress = nullptr;  // libGL's, as SDL finds it by dlsym

void* FoundGetProcAddress(const unsigned char* name) {
  return HookFound(reinterpret_cast<const char*>(name), foundGetProcAddress(name));
}

bool IsPicture(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  return std::strcmp(name, "opengl_logo.png") == 0;
}

}  // namespace

extern "C" {

#define BY_NAME(Ret, fn, Params, Args)                                                                  \
  Ret fn Params {                                                                                       \
    static auto real = next_##fn != nullptr ? next_##fn : Next<fn##_t>(#fn);                            \
    if (real == nullptr) real = reinterpret_cast<fn##_t>(Elsewhere(#fn, reinterpret_cast<void*>(&fn))); \
    const long long begin = Now();                                                                      \
    Ret result = real Args;                                                                             \
    NoteSpan(#fn, begin);                                                                               \
    return result;                                                                                      \
  }
SPANNED_CALLS(BY_NAME)

// Each library opened before the first frame (libGL, the DRI driver, libdbus
// and what they bring in), by its file name.
void* dlopen(const char* file, int mode) {
  static auto real = Next<void* (*)(const char*, int)>("dlopen");
  const long long begin = Now();
  void* result = real(file, mode);
  if (file != nullptr) {
    const char* slash = std::strrchr(file, '/');
    char name[48];
    std::snprintf(name, sizeof name, "dlopen:%s", slash != nullptr ? slash + 1 : file);
    NoteSpan(name, begin);
  }
  return result;
}

int SDL_Init(unsigned flags) {
  static auto real = Next<int (*)(unsigned)>("SDL_Init");
  Note("SDL_Init begins");
  const int result = real(flags);
  Note("SDL_Init ends");
  return result;
}

void* SDL_CreateWindow(const char* title, int x, int y, int w, int h, unsigned flags) {
  static auto real = Next<void* (*)(const char*, int, int, int, int, unsigned)>("SDL_CreateWindow");
  Note("SDL_CreateWindow begins");
  void* result = real(title, x, y, w, h, flags);
  Note("SDL_CreateWindow ends");
  return result;
}

void* SDL_GL_CreateContext(void* window) {
  static auto real = Next<void* (*)(void*)>("SDL_GL_CreateContext");
  Note("SDL_GL_CreateContext begins");
  void* result = real(window);
  Note("SDL_GL_CreateContext ends");
  return result;
}

void SDL_ShowWindow(void* window) {
  static auto real = Next<void (*)(void*)>("SDL_ShowWindow");
  static bool first = true;
  if (first) Note("SDL_ShowWindow begins");
  real(window);
  if (first) Note("SDL_ShowWindow ends");
  first = false;
}

void SDL_SetWindowPosition(void* window, int x, int y) {
  static auto real = Next<void (*)(void*, int, int)>("SDL_SetWindowPosition");
  if (!swapped) Note("SDL_SetWindowPosition");
  real(window, x, y);
}

void SDL_SetWindowSize(void* window, int w, int h) {
  static auto real = Next<void (*)(void*, int, int)>("SDL_SetWindowSize");
  if (!swapped) Note("SDL_SetWindowSize");
  real(window, w, h);
}

// Waiting for the window manager or the server before the first frame.
int SDL_WaitEventTimeout(void* event, int timeout) {
  static auto real = Next<int (*)(void*, int)>("SDL_WaitEventTimeout");
  const long long begin = Now();
  const int result = real(event, timeout);
  NoteWait(kWaitEvent, begin);
  return result;
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  static auto real = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  const long long begin = Now();
  const int result = real(fds, count, timeout);
  if (timeout != 0) NoteWait(kPoll, begin);
  return result;
}

int nanosleep(const timespec* wanted, timespec* left) {
  static auto real = Next<int (*)(const timespec*, timespec*)>("nanosleep");
  const long long begin = Now();
  const int result = real(wanted, left);
  NoteWait(kSleep, begin);
  return result;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* wanted, timespec* left) {
  static auto real = Next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  const long long begin = Now();
  const int result = real(clock, flags, wanted, left);
  NoteWait(kSleep, begin);
  return result;
}

int XSync(void* display, int discard) {
  static auto real = Next<int (*)(void*, int)>("XSync");
  return NotedSync(real, display, discard);
}

void SDL_GL_SwapWindow(void* window) {
  static auto real = Next<void (*)(void*)>("SDL_GL_SwapWindow");
  static bool first = true;
  if (first) NoteWaits();
  swapped = true;
  if (first) Note("first SDL_GL_SwapWindow begins");
  real(window);
  if (first) Note("first SDL_GL_SwapWindow ends");
  first = false;
}

// GLFW's steps, for its minimal program.
int glfwInit() {
  static auto real = Next<int (*)()>("glfwInit");
  Note("glfwInit begins");
  const int result = real();
  Note("glfwInit ends");
  return result;
}

void* glfwCreateWindow(int width, int height, const char* title, void* monitor, void* share) {
  static auto real = Next<void* (*)(int, int, const char*, void*, void*)>("glfwCreateWindow");
  Note("glfwCreateWindow begins");
  void* result = real(width, height, title, monitor, share);
  Note("glfwCreateWindow ends");
  return result;
}

void glfwSetWindowPos(void* window, int x, int y) {
  static auto real = Next<void (*)(void*, int, int)>("glfwSetWindowPos");
  if (!swapped) Note("glfwSetWindowPos");
  real(window, x, y);
}

void glfwMakeContextCurrent(void* window) {
  static auto real = Next<void (*)(void*)>("glfwMakeContextCurrent");
  static bool first = true;
  if (first) Note("glfwMakeContextCurrent begins");
  real(window);
  if (first) Note("glfwMakeContextCurrent ends");
  first = false;
}

void glfwShowWindow(void* window) {
  static auto real = Next<void (*)(void*)>("glfwShowWindow");
  static bool first = true;
  if (first) Note("glfwShowWindow begins");
  real(window);
  if (first) Note("glfwShowWindow ends");
  first = false;
}

void glfwSwapBuffers(void* window) {
  static auto real = Next<void (*)(void*)>("glfwSwapBuffers");
  static bool first = true;
  swapped = true;
  if (first) Note("first glfwSwapBuffers begins");
  real(window);
  if (first) Note("first glfwSwapBuffers ends");
  first = false;
}

void glXSwapBuffers(void* display, unsigned long drawable) {
  static auto real = Next<void (*)(void*, unsigned long)>("glXSwapBuffers");
  static bool first = true;
  if (first) Note("first glXSwapBuffers begins");
  real(display, drawable);
  if (first) Note("first glXSwapBuffers ends");
  first = false;
}

int gluBuild2DMipmaps(unsigned target, int components, int width, int height, unsigned format, unsigned type,
                      const void* data) {
  static auto real = Next<Build2DMipmaps>("gluBuild2DMipmaps");
  return NotedBuild2DMipmaps(real, target, components, width, height, format, type, data);
}

// Looked up by a handle (the program's layer does so for Mesa's GLU), the
// mipmaps are noted too. Every other look-up goes to the C library as it is;
// a look-up of the next definition (RTLD_NEXT) then counts from this library,
// which no command of the bench asks for.
void* dlsym(void* handle, const char* name) {
  void* found = RealDlsym()(handle, name);
  if (found != nullptr && handle != RTLD_NEXT && handle != RTLD_DEFAULT &&
      std::strcmp(name, "gluBuild2DMipmaps") == 0) {
    mesaBuild2DMipmaps = reinterpret_cast<Build2DMipmaps>(found);
    return reinterpret_cast<void*>(&FoundBuild2DMipmaps);
  }
  if (found != nullptr && handle != RTLD_NEXT && handle != RTLD_DEFAULT && std::strcmp(name, "XSync") == 0) {
    foundSync = reinterpret_cast<Sync>(found);
    return reinterpret_cast<void*>(&FoundSync);
  }
  if (found != nullptr && handle != RTLD_NEXT && handle != RTLD_DEFAULT &&
      (std::strcmp(name, "glXGetProcAddressARB") == 0 || std::strcmp(name, "glXGetProcAddress") == 0)) {
    foundGetProcAddress = reinterpret_cast<GetProcAddress>(found);
    return reinterpret_cast<void*>(&FoundGetProcAddress);
  }
  if (handle != RTLD_NEXT && handle != RTLD_DEFAULT) return HookFound(name, found);
  return found;
}

int open(const char* path, int flags, ...) {
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (IsPicture(path)) Note("the picture is opened");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (IsPicture(path)) Note("the picture is opened");
  return real(path, flags, mode);
}

}  // extern "C"
