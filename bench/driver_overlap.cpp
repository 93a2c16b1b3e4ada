// What the OpenGL driver's loading on a thread of its own can hide of a
// start-up: the connection's work (the display opened, ten round trips) and
// GLX's start (glXChooseVisual), four ways:
//
// - in_a_row: the connection's work, then glXChooseVisual, which loads the
//   driver itself (as a minimal OpenGL program does);
// - beside: a thread opens Mesa's GLX and the driver while the main thread
//   does the connection's work, and GLX starts once the thread is done;
// - apart: the same, the thread kept off the processor the main thread was on;
// - gated: as the program's X11 back end does: the thread opens Mesa's GLX,
//   the main thread opens the display and has GLX open its vendor library
//   for the screen, then lets the thread load the driver, and starts GLX
//   beside it (GLX waits for the driver where it opens it).
//
//   bench_driver_overlap [RUNS]          on an X display (DISPLAY)
//
// Each run is a process of its own, since a library loads once in a
// process; the ways take turns. Prints, for each, the medians in ms of the
// driver's load on the thread, the connection's work, and the time to the
// visual chosen, from the start of the run.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/warm.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWays[] = {"in_a_row", "beside", "apart", "gated"};
constexpr int kRoundTrips = 10;

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the calling thread off `processor`, where it may run elsewhere.
void KeepOff(int processor) {
  cpu_set_t allowed;
  if (processor < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  CPU_CLR(processor, &allowed);
  if (CPU_COUNT(&allowed) > 0) sched_setaffinity(0, sizeof allowed, &allowed);
}

Display* Connect() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench_driver_overlap: cannot open the display\n");
    std::exit(1);
  }
  return display;
}

void RoundTrips(Display* display) {
  for (int i = 0; i < kRoundTrips; ++i) XSync(display, False);
}

XVisualInfo* ChooseVisual(Display* display) {
  int attributes[] = {GLX_RGBA, GLX_RED_SIZE,   8,  GLX_GREEN_SIZE,   8,   GLX_BLUE_SIZE,
                      8,        GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, None};
  XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  if (visual == nullptr) {
    std::fprintf(stderr, "bench_driver_overlap: no visual\n");
    std::exit(1);
  }
  return visual;
}

// One run: prints "LOAD_MS X_MS VISUAL_MS".
int Run(const std::string& way) {
  const Clock::time_point start = Clock::now();
  double load = 0;
  double x = 0;
  Display* display = nullptr;
  XVisualInfo* visual = nullptr;
  if (way == "in_a_row") {
    display = Connect();
    RoundTrips(display);
    x = Since(start);
    visual = ChooseVisual(display);
  } else {
    const bool gated = way == "gated";
    const int processor = way == "apart" ? sched_getcpu() : -1;
    std::binary_semaphore mayLoad{gated ? 0 : 1};
    std::thread loader([&] {
      KeepOff(processor);
      void* glx = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
      mayLoad.acquire();
      const Clock::time_point begun = Clock::now();
      dlopen(layer::MesaDriverFile(glx).c_str(), RTLD_LAZY | RTLD_LOCAL);
      load = Since(begun);
    });
    display = Connect();
    if (gated) {
      glXGetClientString(display, GLX_VENDOR);
      mayLoad.release();
    }
    RoundTrips(display);
    x = Since(start);
    if (!gated) loader.join();
    visual = ChooseVisual(display);
    if (gated) loader.join();
  }
  const double chosen = Since(start);
  XFree(visual);
  XCloseDisplay(display);
  std::printf("%.3f %.3f %.3f\n", load, x, chosen);
  return 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return Run(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (runs < 1) {
    std::fprintf(stderr, "usage: bench_driver_overlap [RUNS]\n");
    return 2;
  }
  std::map<std::string, std::vector<double>> figures[3];
  for (int round = 0; round <= runs; ++round) {
    for (const char* way : kWays) {
      int pipes[2];
      if (pipe(pipes) != 0) return 1;
      const pid_t child = fork();
      if (child == 0) {
        dup2(pipes[1], STDOUT_FILENO);
        close(pipes[0]);
        execl("/proc/self/exe", argv[0], "--run", way, static_cast<char*>(nullptr));
        _exit(127);
      }
      close(pipes[1]);
      char line[128] = {};
      const ssize_t got = read(pipes[0], line, sizeof line - 1);
      close(pipes[0]);
      int status = 0;
      waitpid(child, &status, 0);
      double load = 0;
      double x = 0;
      double both = 0;
      if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
          std::sscanf(line, "%lf %lf %lf", &load, &x, &both) != 3) {
        std::fprintf(stderr, "bench_driver_overlap: the %s run failed\n", way);
        return 1;
      }
      if (round == 0) continue;  // the first round warms the caches
      figures[0][way].push_back(load);
      figures[1][way].push_back(x);
      figures[2][way].push_back(both);
    }
  }
  std::printf(
      "| way | the driver's load (thread) | the connection's work done | the visual chosen |\n|---|---:|---:|---:|\n");
  for (const char* way : kWays) {
    std::printf("| %s | %.2f | %.2f | %.2f |\n", way, Median(figures[0][way]), Median(figures[1][way]),
                Median(figures[2][way]));
  }
  return 0;
}
