// What decoding a file costs: run by hand, not a test.
//
//   decode_cost FILE...     each file in a fresh process: the outcome of
//                           GdipCreateBitmapFromFile, its time, and the peak
//                           resident memory above the process's floor
//   decode_cost --make DIR  writes the crafted files of crafted.h into DIR
//   decode_cost --one FILE  one run, printed as "status ms floor-KiB peak-KiB"
//
// The floor is the resident memory just before the call; the peak is the
// process's high-water mark after it, so the difference is what the decode
// (and nothing before it) made resident at its worst.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "crafted.h"
#include "platform.h"

namespace {

// A line of /proc/self/status in KiB, e.g. "VmRSS" or "VmHWM".
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(wanted, 0) == 0) return std::strtol(line.c_str() + wanted.size(), nullptr, 10);
  }
  return -1;
}

int RunOne(const char* path) {
  const std::string name = path;
  const std::u16string wide(name.begin(), name.end());
  const long floor = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  Gdiplus::GpBitmap* bitmap = nullptr;
  const Gdiplus::Status status = Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long peak = StatusKiB("VmHWM");
  if (bitmap != nullptr) Gdiplus::GdipDisposeImage(bitmap);
  std::printf("%d %.1f %ld %ld\n", static_cast<int>(status), ms, floor, peak);
  return 0;
}

bool RunChild(const char* self, const char* path, std::string& line) {
  int pipes[2];
  if (pipe(pipes) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipes[1], STDOUT_FILENO);
    close(pipes[0]);
    execl(self, self, "--one", path, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipes[1]);
  char text[256] = {};
  const ssize_t got = read(pipes[0], text, sizeof text - 1);
  close(pipes[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) {
    line = "killed by signal " + std::to_string(WTERMSIG(status));
    return false;
  }
  line = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "no output";
  return WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return RunOne(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
    for (const Crafted& crafted : MeasuredSet()) {
      const std::string path = std::string(argv[2]) + "/" + crafted.name;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(crafted.bytes.data()),
                static_cast<std::streamsize>(crafted.bytes.size()));
      std::printf("%-40s %10zu bytes\n", crafted.name.c_str(), crafted.bytes.size());
    }
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::printf("%-40s %10s %7s %10s %10s\n", "file", "bytes", "status", "ms", "peak-floor");
  for (int i = 1; i < argc; ++i) {
    std::string line;
    const bool ran = RunChild(argv[0], argv[i], line);
    std::ifstream file(argv[i], std::ios::binary | std::ios::ate);
    const long long bytes = file ? static_cast<long long>(file.tellg()) : -1;
    int status = 0;
    double ms = 0;
    long floor = 0;
    long peak = 0;
    const char* name = std::strrchr(argv[i], '/') != nullptr ? std::strrchr(argv[i], '/') + 1 : argv[i];
    if (ran && std::sscanf(line.c_str(), "%d %lf %ld %ld", &status, &ms, &floor, &peak) == 4) {
      std::printf("%-40s %10lld %7d %10.1f %7.1f MiB\n", name, bytes, status, ms,
                  static_cast<double>(peak - floor) / 1024.0);
    } else {
      std::printf("%-40s %10lld %s\n", name, bytes, line.c_str());
    }
  }
  return 0;
}
