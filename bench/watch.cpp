// The bench's eye on the X screen. It starts a command and watches the screen
// itself, through the DAMAGE extension on the root window, never asking the
// command anything: each change on the screen is read back (XGetImage) and
// the screen pixels in the bench's picture colours (pictures.h) are counted.
//
//   bench_watch first-frame THRESHOLD TIMEOUT_S -- COMMAND...
//     The command's first frame is the first screen change after which at
//     least THRESHOLD pixels show the picture. Prints one line
//       first_frame_ms=... hwm_kib=... seen=...
//     (time from just before the command starts, in the X server's clock;
//     the command's peak resident memory at that moment), then ends the
//     command's process group.
//
//   bench_watch calibrate THRESHOLD TIMEOUT_S -- COMMAND...
//     As first-frame, then goes on watching until the picture has stopped
//     growing on the screen for 700 ms, and adds seen_final=... : how many
//     pixels this command shows of this picture once it is complete. A
//     command that shows its picture bit by bit is timed against that.
//
//   bench_watch loop THRESHOLD SECONDS -- COMMAND...
//     Waits for the first frame, then counts frames (screen updates) and the
//     command's processor ticks for SECONDS while its window has the focus,
//     then gives the focus to a window of its own and counts again. Prints
//       focused_fps=... focused_cpu_pct=... unfocused_ticks=... unfocused_frames=...
//
//   bench_watch toggle THRESHOLD ROUNDS -- COMMAND...
//     Waits for the first frame, then ROUNDS times presses Alt+Return
//     (through XTEST, in a person's order) and times, from just before the
//     press, the screen until the program's white and picture cover the whole
//     screen (the full-screen frame), then again until white and picture
//     are back where they were in the settled window before the first press
//     (at most 0.5 % of the screen's pixels otherwise); each must still show
//     700 ms later. Prints one line per round
//       round=... to_full_ms=... to_window_ms=... windowed=...
//     The command's first frame must be smaller than the screen and on white.
//
// Before starting the command the screen must hold no picture pixel (a
// window of an earlier run that is still closing is waited for).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The command's process group, ended on any failure: left running, it would
// keep the pipes of whoever runs the watcher open.
pid_t commandGroup = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_watch: %s\n", what);
  if (commandGroup > 0) kill(-commandGroup, SIGKILL);
  std::exit(1);
}

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

class ScreenMirror {
 public:
  explicit ScreenMirror(Display* display) : display_(display) {
    root_ = DefaultRootWindow(display);
    width_ = DisplayWidth(display, DefaultScreen(display));
    height_ = DisplayHeight(display, DefaultScreen(display));
    seen_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
    int error = 0;
    if (!XDamageQueryExtension(display, &damageEvent_, &error)) Fail("the X server has no DAMAGE extension");
    int fixesEvent = 0;
    if (!XFixesQueryExtension(display, &fixesEvent, &error)) Fail("the X server has no XFIXES extension");
    parts_ = XFixesCreateRegion(display, nullptr, 0);
    // A rootless X server (Xwayland under a Wayland compositor) has nothing
    // to read on its root window: the compositor shows the windows.
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* probe = XGetImage(display, root_, 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (probe == nullptr) Fail("the root window's contents cannot be read back (a rootless X server such as Xwayland)");
    XDestroyImage(probe);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  // Screen pixels that show the picture.
  long count() const { return count_; }
  // Screen pixels of pure white: the program's background.
  long white() const { return white_; }
  // Screen pixels that are picture, white or neither other than at Keep()
  // (window frames and the desktop count as neither: a window manager may
  // draw a title bar in other colours once the window has the focus).
  long changed() const { return changed_; }

  // Keeps what each screen pixel is now, for changed().
  void Keep() {
    kept_ = seen_;
    changed_ = 0;
  }
  int damageEvent() const { return damageEvent_; }

  // Reads a rectangle of the screen back and updates the count.
  void Read(int x, int y, int width, int height) {
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    if (x + width > width_) width = width_ - x;
    if (y + height > height_) height = height_ - y;
    if (width <= 0 || height <= 0) return;
    XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return;
    const int redShift = Shift(image->red_mask);
    const int greenShift = Shift(image->green_mask);
    const int blueShift = Shift(image->blue_mask);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int row = 0; row < height; ++row) {
      std::uint8_t* flags = seen_.data() + static_cast<std::size_t>(y + row) * static_cast<std::size_t>(width_) +
                            static_cast<std::size_t>(x);
      const std::uint8_t* kept = kept_.empty() ? nullptr : kept_.data() + (flags - seen_.data());
      const auto* line = reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
      for (int column = 0; column < width; ++column) {
        const unsigned long pixel = direct ? line[column] : XGetPixel(image, column, row);
        const auto red = static_cast<std::uint8_t>((pixel & image->red_mask) >> redShift);
        const auto green = static_cast<std::uint8_t>((pixel & image->green_mask) >> greenShift);
        const auto blue = static_cast<std::uint8_t>((pixel & image->blue_mask) >> blueShift);
        const std::uint8_t now = bench::kSeen.Holds(red, green, blue)        ? kPicture
                                 : red == 255 && green == 255 && blue == 255 ? kWhite
                                                                             : 0;
        count_ += (now == kPicture) - (flags[column] == kPicture);
        white_ += (now == kWhite) - (flags[column] == kWhite);
        if (kept != nullptr) changed_ += (now != kept[column]) - (flags[column] != kept[column]);
        flags[column] = now;
      }
    }
    XDestroyImage(image);
  }

  void ReadAll() { Read(0, 0, width_, height_); }

  // Takes the damage gathered so far off `damage` and reads those parts.
  void ReadDamage(Damage damage) {
    XDamageSubtract(display_, damage, None, parts_);
    int n = 0;
    XRectangle* rectangles = XFixesFetchRegion(display_, parts_, &n);
    for (int i = 0; i < n; ++i) Read(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height);
    if (rectangles != nullptr) XFree(rectangles);
  }

 private:
  Display* display_;
  Window root_;
  int width_ = 0;
  int height_ = 0;
  int damageEvent_ = 0;
  XserverRegion parts_ = 0;
  static constexpr std::uint8_t kPicture = 1;
  static constexpr std::uint8_t kWhite = 2;
  std::vector<std::uint8_t> seen_;  // per screen pixel: kPicture, kWhite or 0
  std::vector<std::uint8_t> kept_;  // as seen_ was at Keep()
  long count_ = 0;
  long white_ = 0;
  long changed_ = 0;
};

// A small window of the watcher's own: it gives the X server's time and, in
// the loop mode, takes the focus away from the command.
class Probe {
 public:
  explicit Probe(Display* display) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask | StructureNotifyMask | FocusChangeMask;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    window_ = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 160, 90, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWEventMask | CWBackPixel, &attributes);
    XStoreName(display, window_, "bench_watch");
    stamp_ = XInternAtom(display, "BENCH_STAMP", False);
  }

  // The X server's current time in milliseconds (its clock for damage events).
  Time ServerTime() {
    XChangeProperty(display_, window_, stamp_, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  // Shows the window and asks the window manager to make it the active one.
  void TakeFocus() {
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window_;
    message.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;  // asked by a pager: honoured at once
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
  Window window_;
  Atom stamp_;
};

pid_t Start(char** command) {
  // For a timeline library preloaded into the command (timeline.cpp).
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string origin = std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    setenv("BENCH_T0", origin.c_str(), 1);
    dup2(2, 1);  // the watcher's standard output carries its results only
    execvp(command[0], command);
    std::fprintf(stderr, "bench_watch: cannot run %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
  }
  setpgid(pid, pid);
  commandGroup = pid;
  return pid;
}

void Stop(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // whatever the command left behind
      return;
    }
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// User and system ticks of every thread of the process.
long Ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::atol(field.c_str());
    if (index == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// The top-level window of the process `pid` (its _NET_WM_PID), under the
// window manager's frames, or None.
Window WindowOfProcess(Display* display, Window parent, pid_t pid, int depth = 0) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = None;
  Window up = None;
  Window* children = nullptr;
  unsigned count = 0;
  if (depth > 3 || XQueryTree(display, parent, &root, &up, &children, &count) == 0) return None;
  Window found = None;
  for (unsigned i = 0; i < count && found == None; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                           &data) == Success &&
        data != nullptr) {
      if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        found = children[i];
      }
      XFree(data);
    }
    if (found == None) found = WindowOfProcess(display, children[i], pid, depth + 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Waits for the next X event for at most `milliseconds`; false on time-out.
bool NextEvent(Display* display, XEvent& event, int milliseconds) {
  if (XPending(display) == 0) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (poll(&fd, 1, milliseconds) <= 0) return false;
    if (XPending(display) == 0) return false;
  }
  XNextEvent(display, &event);
  return true;
}

// Waits until no picture pixel is left on the screen.
void WaitForCleanScreen(ScreenMirror& screen) {
  for (int i = 0; i < 100; ++i) {
    screen.ReadAll();
    if (screen.count() == 0) return;
    usleep(20000);
  }
  Fail("picture pixels stay on the screen before the command starts");
}

struct FirstFrame {
  double milliseconds = -1;
  long seen = 0;
};

// Watches until `threshold` pixels show the picture. The time is the X
// server's stamp of the damage that completed it, from `start`.
FirstFrame WaitForPicture(Display* display, ScreenMirror& screen, Damage damage, pid_t pid, Time start, long threshold,
                          double timeoutSeconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  XEvent event;
  while (Clock::now() < deadline) {
    if (!NextEvent(display, event, 20)) {
      if (Exited(pid)) Fail("the command ended before its picture showed");
      continue;
    }
    if (event.type != screen.damageEvent() + XDamageNotify) continue;
    const Time stamp = reinterpret_cast<XDamageNotifyEvent&>(event).timestamp;
    screen.ReadDamage(damage);
    if (screen.count() >= threshold) return {static_cast<double>(stamp - start), screen.count()};
  }
  Fail("the picture did not show before the time-out");
}

struct Count {
  double seconds = 0;
  long frames = 0;
  long ticks = 0;
};

// Goes on reading the screen until the count has not changed for `quietMs`.
long WaitForFullPicture(Display* display, ScreenMirror& screen, Damage damage, int quietMs, int maxMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  auto lastChange = Clock::now();
  long last = screen.count();
  XEvent event;
  for (auto now = Clock::now(); now < deadline && now - lastChange < std::chrono::milliseconds(quietMs);
       now = Clock::now()) {
    if (!NextEvent(display, event, 20) || event.type != screen.damageEvent() + XDamageNotify) continue;
    screen.ReadDamage(damage);
    if (screen.count() != last) {
      last = screen.count();
      lastChange = Clock::now();
    }
  }
  return last;
}

// Counts screen updates (one damage report each) and the command's ticks.
Count CountFrames(Display* display, int damageEvent, pid_t pid, double seconds) {
  const long firstTicks = Ticks(pid);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  Count count;
  XEvent event;
  for (auto now = start; now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (!NextEvent(display, event, static_cast<int>(left) + 1)) continue;
    if (event.type == damageEvent + XDamageNotify && !reinterpret_cast<XDamageNotifyEvent&>(event).more) {
      ++count.frames;
    }
  }
  count.ticks = Ticks(pid) - firstTicks;
  count.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return count;
}

// Drains events until the screen has been still for `quietMs`, at most `maxMs`.
void Settle(Display* display, int quietMs, int maxMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(maxMs);
  XEvent event;
  while (Clock::now() < deadline) {
    if (!NextEvent(display, event, quietMs)) return;
  }
}

// Reads every change on the screen for `milliseconds`, so that the mirror
// is current however often the command draws.
void Follow(Display* display, ScreenMirror& screen, Damage damage, int milliseconds) {
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  XEvent event;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (NextEvent(display, event, static_cast<int>(left) + 1) && event.type == screen.damageEvent() + XDamageNotify) {
      screen.ReadDamage(damage);
    }
  }
}

// Alt+Return as a person presses it: Alt down, Return down, Return up, Alt up.
void PressAltReturn(Display* display) {
  const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
  const unsigned enter = XKeysymToKeycode(display, XK_Return);
  XTestFakeKeyEvent(display, alt, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, True, CurrentTime);
  XTestFakeKeyEvent(display, enter, False, CurrentTime);
  XTestFakeKeyEvent(display, alt, False, CurrentTime);
  XFlush(display);
}

// What passes between the command and the window manager during one press,
// from the root's substructure events and the command's window's own (times
// in ms from the press): the command's full-screen request (an EWMH
// _NET_WM_STATE client message naming _NET_WM_STATE_FULLSCREEN, which a
// client sends to the root), the window manager's answer to it (its change
// of the window's _NET_WM_STATE), the first and last configure of the
// window before the frame showed, and the command's first drawing into its
// window after that last configure (DAMAGE on the window itself: under a
// compositor, before the compositor shows it). On a connection and a thread of its own,
// so that the times are when the server sent the events, not when the
// watcher, busy reading the screen back, came to them.
class Trace {
 public:
  Trace() {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) Fail("no X display for the trace");
    state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    full_ = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    int error = 0;
    XDamageQueryExtension(display_, &damageEvent_, &error);
    XSync(display_, False);
    thread_ = std::thread([this] { Run(); });
  }

  ~Trace() {
    running_ = false;
    thread_.join();
    XCloseDisplay(display_);
  }

  // Follows this window's own events too (the one that asks); returns once
  // the server has the selection.
  void Follow(Window window) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = window;
    followed_.wait(lock, [&] { return window_ == wanted_; });
  }

  void Start() {
    const std::lock_guard<std::mutex> lock(mutex_);
    from_ = Clock::now();
    request_ = answer_ = firstConfigure_ = frameConfigure_ = drawn_ = -1;
    configures_.clear();
    draws_.clear();
  }

  // As fields of the round's line: PREFIX_request_ms=... (-1: not seen).
  std::string Fields(const char* prefix) {
    const std::lock_guard<std::mutex> lock(mutex_);
    char text[320];
    std::snprintf(text, sizeof text,
                  " %s_request_ms=%.1f %s_answer_ms=%.1f %s_first_configure_ms=%.1f %s_last_configure_ms=%.1f "
                  "%s_drawn_ms=%.1f",
                  prefix, request_, prefix, answer_, prefix, firstConfigure_, prefix, frameConfigure_, prefix, drawn_);
    return text;
  }

  // The frame showed at `ms` from the press: the last configure before it,
  // and the command's first drawing after that configure.
  void FrameAt(double ms) {
    const std::lock_guard<std::mutex> lock(mutex_);
    frameConfigure_ = drawn_ = -1;
    for (const double at : configures_) {
      if (at <= ms) frameConfigure_ = at;
    }
    for (const double at : draws_) {
      if (at >= frameConfigure_ && at <= ms) {
        drawn_ = at;
        break;
      }
    }
  }

 private:
  void Run() {
    XEvent event;
    while (running_) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (wanted_ != window_) {
          XSelectInput(display_, wanted_, PropertyChangeMask | StructureNotifyMask);
          // The command's own drawing, before any compositor shows it.
          if (damage_ != None) XDamageDestroy(display_, damage_);
          damage_ = XDamageCreate(display_, wanted_, XDamageReportNonEmpty);
          XSync(display_, False);
          window_ = wanted_;
          followed_.notify_all();
        }
      }
      if (!NextEvent(display_, event, 5)) continue;
      const std::lock_guard<std::mutex> lock(mutex_);
      const double at = std::chrono::duration<double, std::milli>(Clock::now() - from_).count();
      if (event.type == ClientMessage && event.xclient.message_type == state_ &&
          (static_cast<Atom>(event.xclient.data.l[1]) == full_ ||
           static_cast<Atom>(event.xclient.data.l[2]) == full_)) {
        if (request_ < 0) request_ = at;
      } else if (event.type == PropertyNotify && event.xproperty.window == window_ && event.xproperty.atom == state_) {
        if (request_ >= 0 && answer_ < 0) answer_ = at;
      } else if (event.type == ConfigureNotify && event.xconfigure.window == window_ &&
                 event.xconfigure.event == window_) {
        if (firstConfigure_ < 0) firstConfigure_ = at;
        configures_.push_back(at);
      } else if (event.type == damageEvent_ + XDamageNotify &&
                 reinterpret_cast<const XDamageNotifyEvent&>(event).damage == damage_) {
        XDamageSubtract(display_, damage_, None, None);
        draws_.push_back(at);
      }
    }
  }

  Display* display_;
  Atom state_;
  Atom full_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable followed_;
  Window wanted_ = None;
  Window window_ = None;
  Clock::time_point from_ = Clock::now();
  double request_ = -1;
  double answer_ = -1;
  double firstConfigure_ = -1;
  double frameConfigure_ = -1;
  double drawn_ = -1;
  std::vector<double> configures_;
  std::vector<double> draws_;
  int damageEvent_ = 0;
  Damage damage_ = None;
};

// Watches until `done` holds for the screen; the time is the X server's stamp
// of the damage after which it held, from `start`; -1 on time-out.
template <typename Done>
double WaitFor(Display* display, ScreenMirror& screen, Damage damage, pid_t pid, Time start, double timeoutSeconds,
               Done done) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  XEvent event;
  while (Clock::now() < deadline) {
    if (!NextEvent(display, event, 20)) {
      if (Exited(pid)) Fail("the command ended while it was watched");
      continue;
    }
    if (event.type != screen.damageEvent() + XDamageNotify) continue;
    const Time stamp = reinterpret_cast<XDamageNotifyEvent&>(event).timestamp;
    screen.ReadDamage(damage);
    if (done()) return static_cast<double>(stamp - start);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) {
    std::fprintf(stderr,
                 "usage: bench_watch first-frame THRESHOLD TIMEOUT_S -- COMMAND...\n"
                 "       bench_watch calibrate THRESHOLD TIMEOUT_S -- COMMAND...\n"
                 "       bench_watch loop THRESHOLD SECONDS -- COMMAND...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const long threshold = std::atol(argv[2]);
  const double seconds = std::atof(argv[3]);
  char** command = argv + 5;
  if ((mode != "first-frame" && mode != "calibrate" && mode != "loop" && mode != "toggle") || threshold <= 0 ||
      seconds <= 0)
    Fail("bad arguments");

  XInitThreads();  // the toggle's trace reads a connection of its own on a thread of its own
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) Fail("no X display");
  ScreenMirror screen(display);
  Probe probe(display);
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  WaitForCleanScreen(screen);
  XDamageSubtract(display, damage, None, None);

  const Time start = probe.ServerTime();
  const pid_t pid = Start(command);
  const FirstFrame first = WaitForPicture(display, screen, damage, pid, start, threshold,
                                          mode == "loop" || mode == "toggle" ? 60.0 : seconds);
  const long peak = PeakKib(pid);

  if (mode == "first-frame") {
    std::printf("first_frame_ms=%.1f hwm_kib=%ld seen=%ld\n", first.milliseconds, peak, first.seen);
    Stop(pid);
    return 0;
  }
  if (mode == "calibrate") {
    const long final = WaitForFullPicture(display, screen, damage, 700, 8000);
    std::printf("first_frame_ms=%.1f hwm_kib=%ld seen=%ld seen_final=%ld\n", first.milliseconds, peak, first.seen,
                final);
    Stop(pid);
    return 0;
  }

  if (mode == "toggle") {
    // The window as it settles: the program's white and picture cover its
    // drawing area, kept as the window frame to come back to (its place and
    // size). Full screen: white and picture cover (nearly) the whole screen.
    Follow(display, screen, damage, 700);
    screen.ReadAll();
    screen.Keep();
    const long screenPixels = static_cast<long>(screen.width()) * screen.height();
    const long windowed = screen.white() + screen.count();
    const long fullTarget = screenPixels * 99 / 100;
    const long changedAtMost = screenPixels / 200;
    if (windowed >= fullTarget) Fail("the command's window already covers the screen");
    const auto full = [&] { return screen.white() + screen.count() >= fullTarget; };
    const auto window = [&] { return screen.count() >= threshold && screen.changed() <= changedAtMost; };
    const int rounds = static_cast<int>(seconds);
    Trace trace;
    trace.Follow(WindowOfProcess(display, DefaultRootWindow(display), pid));
    for (int round = 1; round <= rounds; ++round) {
      Time pressed = probe.ServerTime();
      trace.Start();
      PressAltReturn(display);
      const double toFull = WaitFor(display, screen, damage, pid, pressed, 10.0, full);
      if (toFull < 0) Fail("the screen did not show the full-screen frame after Alt+Return");
      trace.FrameAt(toFull);
      const std::string intoFull = trace.Fields("full");
      Follow(display, screen, damage, 700);
      if (!full()) Fail("the full-screen frame did not stay on the screen");
      pressed = probe.ServerTime();
      trace.Start();
      PressAltReturn(display);
      const double toWindow = WaitFor(display, screen, damage, pid, pressed, 10.0, window);
      if (toWindow < 0) {
        // The way there still counts.
        std::printf("round=%d to_full_ms=%.1f to_window_ms=-1 windowed=%ld%s\n", round, toFull, windowed,
                    intoFull.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "bench_watch: picture %ld, white %ld, other than in the window %ld pixels\n",
                     screen.count(), screen.white(), screen.changed());
        Fail("the screen did not show the window frame after Alt+Return");
      }
      trace.FrameAt(toWindow);
      std::printf("round=%d to_full_ms=%.1f to_window_ms=%.1f windowed=%ld%s%s\n", round, toFull, toWindow, windowed,
                  intoFull.c_str(), trace.Fields("window").c_str());
      std::fflush(stdout);
      Follow(display, screen, damage, 700);
      if (!window()) Fail("the window frame did not stay on the screen");
    }
    Stop(pid);
    return 0;
  }

  // One report per drawing from here on.
  XDamageDestroy(display, damage);
  damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  Settle(display, 5, 300);
  const long tick = sysconf(_SC_CLK_TCK);
  const Count focused = CountFrames(display, screen.damageEvent(), pid, seconds);

  probe.TakeFocus();
  // The window manager redraws frames and the command stops drawing.
  Settle(display, 200, 3000);
  const Count unfocused = CountFrames(display, screen.damageEvent(), pid, seconds);
  std::printf(
      "focused_fps=%.1f focused_cpu_pct=%.1f unfocused_ticks=%ld unfocused_frames=%ld unfocused_seconds=%.2f "
      "hwm_kib=%ld\n",
      static_cast<double>(focused.frames) / focused.seconds,
      100.0 * static_cast<double>(focused.ticks) / static_cast<double>(tick) / focused.seconds, unfocused.ticks,
      unfocused.frames, unfocused.seconds, peak);
  Stop(pid);
  return 0;
}
