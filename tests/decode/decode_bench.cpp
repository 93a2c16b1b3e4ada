// Decode time and peak memory of a 4096 x 4096 RGBA PNG: the GDI+ layer
// (create, lock, unlock, dispose) against the plain libpng calls alone.
//
//   decode_bench            writes the picture once, then runs each way in a
//                           fresh process, interleaved, and prints medians
//   decode_bench <way> <file>   one run: prints milliseconds and peak RSS
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

namespace {

constexpr std::uint32_t kSide = 4096;

void WritePicture(const char* path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGBA;
  // 4096 * 4096 * 4 is 64 MiB, computed in size_t.
  std::vector<std::uint8_t> pixels(std::size_t{kSide} * kSide * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      // A linear congruential generator with a fixed start, so each run writes the same picture.
      // The product wraps in 32 bits, which is well defined for an unsigned type.
      noise = noise * 1103515245 + 12345;
      std::uint8_t* p = &pixels[(std::size_t{y} * kSide + x) * 4];
      // The slow ramp plus 0 to 7 of noise can pass 255: at x = 4095 it is 255 + 7 = 262, which
      // the cast wraps to 6.
      p[0] = static_cast<std::uint8_t>((x >> 4) + ((noise >> 16) & 7));
      p[1] = static_cast<std::uint8_t>((y >> 4) + ((noise >> 20) & 7));
      p[2] = static_cast<std::uint8_t>(((x + y) >> 5) + ((noise >> 24) & 3));
      // Alpha climbs from 0 to 255 over the first 512 columns and stays opaque after them, so the
      // decoders meet both kinds of pixel.
      p[3] = static_cast<std::uint8_t>(x < 512 ? x / 2 : 255);
    }
  }
  if (!png_image_write_to_file(&image, path, 0, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path, image.message);
    std::exit(1);
  }
}

// The layer, as the program's loader calls it.
bool ThroughLayer(const char* path, bool flip = true) {
  const std::string name = path;
  // Widens byte by byte, which is right for ASCII paths only.
  const std::u16string wide(name.begin(), name.end());
  Gdiplus::GpBitmap* bitmap = nullptr;
  if (Gdiplus::GdipCreateBitmapFromFile(wide.c_str(), &bitmap) != Gdiplus::Ok) return false;
  // Turns the picture bottom row first, to match the negative stride in PlainSimplified.
  if (flip) Gdiplus::GdipImageRotateFlip(bitmap, Gdiplus::RotateNoneFlipY);
  const Gdiplus::Rect whole(0, 0, kSide, kSide);
  Gdiplus::BitmapData data;
  const bool locked = Gdiplus::GdipBitmapLockBits(bitmap, &whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB,
                                                  &data) == Gdiplus::Ok;
  // The unlock has to come before the bitmap is disposed of, and only a lock that succeeded is
  // undone.
  if (locked) Gdiplus::GdipBitmapUnlockBits(bitmap, &data);
  Gdiplus::GdipDisposeImage(bitmap);
  return locked;
}

// libpng's simplified API into one buffer, bottom row first (negative stride),
// B, G, R, A: the same result with the least code.
bool PlainSimplified(const char* path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads the header and fills in the size and the file's own format. The wanted format must
  // therefore be set after it, and before the size and stride macros, which depend on it.
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_BGRA;
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(PNG_IMAGE_SIZE(image)));
  const auto stride = static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
  // For a negative stride libpng still takes the start of the buffer and finds the last row
  // itself, so no offset is added here.
  const bool ok = buffer != nullptr && png_image_finish_read(&image, nullptr, buffer, -stride, nullptr);
  // Needed when the allocation failed and the read was never finished; after a finished read it
  // has nothing left to free.
  png_image_free(&image);
  std::free(buffer);
  return ok;
}

// Linux reports this in KiB. It is a high-water mark that never falls, which is why each
// measurement needs a process of its own.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int RunOne(const std::string& way, const char* path) {
  const auto start = std::chrono::steady_clock::now();
  // Any name other than the two layer ones runs plain libpng; that is how "libpng-simplified" gets
  // there.
  const bool ok = way == "layer"           ? ThroughLayer(path)
                  : way == "layer-no-flip" ? ThroughLayer(path, false)
                                           : PlainSimplified(path);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!ok) return 1;
  std::printf("%.1f %ld\n", ms, PeakRssKiB());
  return 0;
}

bool RunChild(const char* self, const char* way, const char* path, double& ms, long& rss) {
  int pipes[2];
  if (pipe(pipes) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipes[1], STDOUT_FILENO);
    close(pipes[0]);
    // Two arguments make argc 3, which sends the new process into RunOne. Its standard output is
    // the pipe by now.
    execl(self, self, way, path, static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the stdio flush, so text the parent had buffered
    // before the fork is not written a second time.
    _exit(127);
  }
  // While the parent held this end open, the read below would never see the end of file if the
  // child died without printing.
  close(pipes[1]);
  char text[128] = {};
  // Waits until the child prints or exits. One read is enough for its short line, and the byte
  // kept back leaves the text terminated for sscanf.
  const ssize_t got = read(pipes[0], text, sizeof text - 1);
  close(pipes[0]);
  int status = 0;
  // Collects the exit status, without which a crash after printing would count as a result, and
  // leaves no zombie behind.
  waitpid(child, &status, 0);
  return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text, "%lf %ld", &ms, &rss) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return RunOne(argv[1], argv[2]);
  const std::string path = (std::filesystem::temp_directory_path() / "decode_bench_4096.png").string();
  // The picture is kept between runs, so after a change to WritePicture the old file has to be
  // deleted by hand.
  if (!std::filesystem::exists(path)) WritePicture(path.c_str());
  std::printf("%s: %ju bytes\n", path.c_str(), static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
  const char* ways[] = {"layer", "libpng-simplified"};
  std::vector<double> times[2];
  std::vector<long> peaks[2];
  // Alternating the two ways in each round spreads a slow spell of the machine over both.
  for (int round = 0; round < 7; ++round) {
    for (int w = 0; w < 2; ++w) {
      double ms = 0;
      long rss = 0;
      if (!RunChild(argv[0], ways[w], path.c_str(), ms, rss)) {
        std::fprintf(stderr, "%s failed\n", ways[w]);
        return 1;
      }
      times[w].push_back(ms);
      peaks[w].push_back(rss);
    }
  }
  for (int w = 0; w < 2; ++w) {
    // Times and peaks are sorted apart, so a printed median time and median peak may come from
    // different runs. With seven rounds, index 3 is the median, 0 the minimum and 6 the maximum; a
    // new round count needs new indices.
    std::sort(times[w].begin(), times[w].end());
    std::sort(peaks[w].begin(), peaks[w].end());
    std::printf("%-18s median %.0f ms (min %.0f, max %.0f), peak RSS %.1f MiB\n", ways[w], times[w][3], times[w][0],
                times[w][6], static_cast<double>(peaks[w][3]) / 1024.0);
  }
  return 0;
}
