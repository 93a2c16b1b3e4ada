// The stages of the program's load, each on its own, for each picture:
//
//   plain_decode   the decoder library alone (libpng or libjpeg-turbo) on the
//                  mapped file, straight into a bottom-up BGRA buffer: the
//                  least any loader can spend on decoding
//   decode         the GDI+ layer's bitmap from the file, and its disposal
//   flip           the layer's vertical mirror of a decoded bitmap
//   flip_memcpy    the same mirror by whole rows with memcpy, for comparison
//   buffer         the loader's zero-filled pixel buffer alone
//   lock_and_copy  the loader's buffer, lock, copy and unlock
//   copy_reversed  the same from an unflipped bitmap whose rows are handed
//                  out bottom-up (negative stride), as with a lazy flip
//   mipmaps        texture object, parameters and gluBuild2DMipmaps
//   load_texture   the program's own LoadTexture, everything together
//   load_memory    the load's peak resident memory after each step, against
//                  the design's sum (counters peak_after_*, design_sum,
//                  beyond_design; MiB)
//   load_steps     the loader's steps in one run, as LoadTexture takes them,
//                  each timed on its own (counters step_*, ms a run): where
//                  load_texture's time goes beyond the stages above, such as
//                  the release of the bitmap and the buffer at its end
//
// OpenGL runs on Mesa through a surfaceless EGL context, so no display is
// needed.
//
//   bench_load_stages [benchmark flags] PICTURE...
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h needs FILE and size_t declared.
#include <jpeglib.h>

#include "app/app_state.h"
#include "graphics/graphics.h"
#include "surfaceless.h"

namespace {

namespace fs = std::filesystem;

struct Pixels {
  int width = 0;
  int height = 0;
  std::unique_ptr<std::uint8_t[]> data;
};

bool IsPng(const std::string& file) { return file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0; }

// The file's bytes, mapped, as the layer reads them.
class Mapped {
 public:
  explicit Mapped(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) throw std::runtime_error("cannot open " + file);
    size_ = static_cast<std::size_t>(info.st_size);
    data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data_ == MAP_FAILED) throw std::runtime_error("cannot map " + file);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() { munmap(data_, size_); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

struct PngSource {
  const Mapped* file;
  std::size_t position;
};

void ReadPng(png_structp png, png_bytep out, std::size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > source->file->size() - source->position) png_error(png, "truncated");
  std::memcpy(out, source->file->data() + source->position, count);
  source->position += count;
}

[[noreturn]] void PngError(png_structp, png_const_charp message) { throw std::runtime_error(message); }

// libpng, 8-bit B, G, R, A rows written straight into the buffer, bottom-up.
// (The bench's pictures are 8-bit RGBA or RGB, so swapping to BGR, and an
// alpha of 255 after RGB, are the only transformations.)
Pixels PlainPng(const std::string& name) {
  const Mapped file(name);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{&file, 0};
  png_set_read_fn(png, &source, ReadPng);
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info);
  if ((colourType != PNG_COLOR_TYPE_RGB_ALPHA && colourType != PNG_COLOR_TYPE_RGB) ||
      png_get_bit_depth(png, info) != 8) {
    throw std::runtime_error("not an 8-bit RGB or RGBA PNG");
  }
  if (colourType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  Pixels pixels;
  pixels.width = static_cast<int>(png_get_image_width(png, info));
  pixels.height = static_cast<int>(png_get_image_height(png, info));
  const std::size_t pitch = static_cast<std::size_t>(pixels.width) * 4;
  pixels.data.reset(new std::uint8_t[pitch * static_cast<std::size_t>(pixels.height)]);
  std::vector<png_bytep> rows(static_cast<std::size_t>(pixels.height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data.get() + (rows.size() - 1 - y) * pitch;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

[[noreturn]] void JpegError(j_common_ptr) { throw std::runtime_error("bad JPEG"); }

// libjpeg-turbo, decoding straight to B, G, R, A rows, bottom-up.
Pixels PlainJpeg(const std::string& name) {
  const Mapped file(name);
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.error_exit = JpegError;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  Pixels pixels;
  pixels.width = static_cast<int>(cinfo.output_width);
  pixels.height = static_cast<int>(cinfo.output_height);
  const std::size_t pitch = std::size_t{cinfo.output_width} * 4;
  pixels.data.reset(new std::uint8_t[pitch * cinfo.output_height]);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data.get() + (cinfo.output_height - 1 - cinfo.output_scanline) * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return pixels;
}

Pixels PlainDecode(const std::string& file) { return IsPng(file) ? PlainPng(file) : PlainJpeg(file); }

// The process's resident memory (VmRSS) or its peak (VmHWM), in MiB.
double Resident(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) kib = std::atof(line + std::strlen(field));
  }
  std::fclose(status);
  return kib / 1024;
}

double Peak() { return Resident("VmHWM:"); }

// Starts the peak afresh from what is resident now, which it returns.
double ResetPeak() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
  return Resident("VmRSS:");
}

std::basic_string<WCHAR> Wide(const std::string& name) {
  std::basic_string<WCHAR> wide(name.size(), WCHAR{});
  std::transform(name.begin(), name.end(), wide.begin(), [](char c) { return static_cast<WCHAR>(c); });
  return wide;
}

// The program's loader, step by step as LoadTexture takes them, in one run:
// `step(n)` is called after each of them (0 the bitmap decoded, 1 flipped and
// its size read, 2 the zero-filled buffer made, 3 locked, copied and
// unlocked, 4 the texture and its mipmaps made, 5 the buffer and the bitmap
// released). The texture stays bound; it is 0 where the lock failed, which
// ends the run there.
struct StepsDone {
  GLuint texture = 0;
  std::size_t bufferBytes = 0;
};

template <typename Step>
StepsDone LoadInSteps(const std::basic_string<WCHAR>& name, Step step) {
  StepsDone done;
  {
    auto bitmap = std::make_shared<Gdiplus::Bitmap>(name.c_str());
    step(0);
    bitmap->RotateFlip(Gdiplus::RotateNoneFlipY);
    const int width = static_cast<int>(bitmap->GetWidth());
    const int height = static_cast<int>(bitmap->GetHeight());
    step(1);
    const int pitch = ((width * 32 + 31) >> 3) & ~3;
    std::vector<BYTE> pixels(static_cast<std::size_t>(height) * static_cast<std::size_t>(pitch));
    done.bufferBytes = pixels.size();
    step(2);
    const Gdiplus::Rect whole(0, 0, width, height);
    Gdiplus::BitmapData locked;
    if (bitmap->LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
      return done;
    }
    std::copy_n(static_cast<const BYTE*>(locked.Scan0), pixels.size(), pixels.data());
    bitmap->UnlockBits(&locked);
    step(3);
    done.texture = bench::NewTexture();
    gluBuild2DMipmaps(GL_TEXTURE_2D, 4, width, height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, pixels.data());
    glFinish();
    step(4);
  }
  step(5);
  return done;
}

void Register(const std::string& file, const fs::path& workDir) {
  const std::string label = fs::path(file).filename().string();
  const auto wide = std::make_shared<std::basic_string<WCHAR>>(Wide(file));

  benchmark::RegisterBenchmark(("plain_decode/" + label).c_str(), [file](benchmark::State& state) {
    for (auto _ : state) {
      Pixels pixels = PlainDecode(file);
      benchmark::DoNotOptimize(pixels.data.get());
    }
  });

  benchmark::RegisterBenchmark(("decode/" + label).c_str(), [wide](benchmark::State& state) {
    for (auto _ : state) {
      Gdiplus::Bitmap bitmap(wide->c_str());
      if (bitmap.GetLastStatus() != Gdiplus::Ok) state.SkipWithError("the layer refused the picture");
      benchmark::DoNotOptimize(&bitmap);
    }
  });

  benchmark::RegisterBenchmark(("flip/" + label).c_str(), [wide](benchmark::State& state) {
    Gdiplus::Bitmap bitmap(wide->c_str());
    for (auto _ : state) bitmap.RotateFlip(Gdiplus::RotateNoneFlipY);
  });

  // The same mirror done another way, for comparison: whole rows through a
  // row-sized scratch buffer with memcpy, in the locked pixels themselves.
  benchmark::RegisterBenchmark(("flip_memcpy/" + label).c_str(), [wide](benchmark::State& state) {
    Gdiplus::Bitmap bitmap(wide->c_str());
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    const Gdiplus::Rect whole(0, 0, width, height);
    Gdiplus::BitmapData locked;
    if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB,
                        &locked) != Gdiplus::Ok) {
      state.SkipWithError("lock failed");
      return;
    }
    auto* rows = static_cast<BYTE*>(locked.Scan0);
    const std::size_t pitch = static_cast<std::size_t>(width) * 4;
    std::vector<BYTE> scratch(pitch);
    for (auto _ : state) {
      for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        BYTE* a = rows + static_cast<std::ptrdiff_t>(top) * locked.Stride;
        BYTE* b = rows + static_cast<std::ptrdiff_t>(bottom) * locked.Stride;
        std::memcpy(scratch.data(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, scratch.data(), pitch);
      }
      benchmark::ClobberMemory();
    }
    bitmap.UnlockBits(&locked);
  });

  benchmark::RegisterBenchmark(("buffer/" + label).c_str(), [wide](benchmark::State& state) {
    Gdiplus::Bitmap bitmap(wide->c_str());
    const int pitch = ((static_cast<int>(bitmap.GetWidth()) * 32 + 31) >> 3) & ~3;
    const std::size_t size = static_cast<std::size_t>(static_cast<int>(bitmap.GetHeight()) * pitch);
    for (auto _ : state) {
      std::vector<BYTE> pixels(size);
      benchmark::DoNotOptimize(pixels.data());
    }
  });

  // The loader's steps 6 to 10, as it takes them.
  benchmark::RegisterBenchmark(("lock_and_copy/" + label).c_str(), [wide](benchmark::State& state) {
    Gdiplus::Bitmap bitmap(wide->c_str());
    bitmap.RotateFlip(Gdiplus::RotateNoneFlipY);
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    for (auto _ : state) {
      const int pitch = ((width * 32 + 31) >> 3) & ~3;
      std::vector<BYTE> pixels(static_cast<std::size_t>(height * pitch));
      const Gdiplus::Rect whole(0, 0, width, height);
      Gdiplus::BitmapData locked;
      if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
        state.SkipWithError("lock failed");
        break;
      }
      const BYTE* source = static_cast<const BYTE*>(locked.Scan0);
      if (locked.Stride == pitch) {
        std::copy_n(source, pixels.size(), pixels.data());
      } else {
        for (int row = 0; row < height; ++row) {
          std::copy_n(source + static_cast<std::ptrdiff_t>(row) * locked.Stride, pitch,
                      pixels.data() + static_cast<std::ptrdiff_t>(row) * pitch);
        }
      }
      bitmap.UnlockBits(&locked);
      benchmark::DoNotOptimize(pixels.data());
    }
  });

  // The same copy as the loader makes it when a lock hands out the rows
  // bottom-up (Scan0 on the last row, a negative stride), as a layer that
  // flips lazily would: what the copy costs once the flip pass is gone.
  benchmark::RegisterBenchmark(("copy_reversed/" + label).c_str(), [wide](benchmark::State& state) {
    Gdiplus::Bitmap bitmap(wide->c_str());
    const int width = static_cast<int>(bitmap.GetWidth());
    const int height = static_cast<int>(bitmap.GetHeight());
    for (auto _ : state) {
      const int pitch = ((width * 32 + 31) >> 3) & ~3;
      std::vector<BYTE> pixels(static_cast<std::size_t>(height * pitch));
      const Gdiplus::Rect whole(0, 0, width, height);
      Gdiplus::BitmapData locked;
      if (bitmap.LockBits(&whole, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &locked) != Gdiplus::Ok) {
        state.SkipWithError("lock failed");
        break;
      }
      const BYTE* source =
          static_cast<const BYTE*>(locked.Scan0) + static_cast<std::ptrdiff_t>(height - 1) * locked.Stride;
      const int stride = -locked.Stride;
      for (int row = 0; row < height; ++row) {
        std::copy_n(source + static_cast<std::ptrdiff_t>(row) * stride, pitch,
                    pixels.data() + static_cast<std::ptrdiff_t>(row) * pitch);
      }
      bitmap.UnlockBits(&locked);
      benchmark::DoNotOptimize(pixels.data());
    }
  });

  benchmark::RegisterBenchmark(("mipmaps/" + label).c_str(), [file](benchmark::State& state) {
    const Pixels pixels = PlainDecode(file);
    GLint textureWidth = 0;
    GLint textureHeight = 0;
    for (auto _ : state) {
      GLuint texture = bench::NewTexture();
      gluBuild2DMipmaps(GL_TEXTURE_2D, 4, pixels.width, pixels.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                        pixels.data.get());
      glFinish();
      state.PauseTiming();
      // The size GLU rescaled the picture to, for the memory the texture takes.
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &textureWidth);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &textureHeight);
      glDeleteTextures(1, &texture);
      state.ResumeTiming();
    }
    state.counters["texture_width"] = textureWidth;
    state.counters["texture_height"] = textureHeight;
  });

  benchmark::RegisterBenchmark(("load_steps/" + label).c_str(), [wide](benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const char* const names[] = {"step_decode",        "step_flip",    "step_buffer",
                                 "step_lock_and_copy", "step_mipmaps", "step_release"};
    double spent[6] = {};
    for (auto _ : state) {
      Clock::time_point mark = Clock::now();
      auto lap = [&](int step) {
        const Clock::time_point now = Clock::now();
        spent[step] += std::chrono::duration<double, std::milli>(now - mark).count();
        mark = now;
      };
      const StepsDone done = LoadInSteps(*wide, lap);
      if (done.texture == 0) {
        state.SkipWithError("lock failed");
        break;
      }
      state.PauseTiming();
      glDeleteTextures(1, &done.texture);
      state.ResumeTiming();
    }
    for (int step = 0; step < 6; ++step) {
      state.counters[names[step]] = state.iterations() > 0 ? spent[step] / static_cast<double>(state.iterations()) : 0;
    }
  });

  // The load's peak memory, step by step: the process's peak resident set is
  // reset before each run (clear_refs), and after each step the peak since
  // then, less what was resident before, is noted (counters peak_after_*,
  // MiB), beside the design's sum (the bitmap, the buffer, and the texture
  // with every level) and what the peak holds beyond it.
  benchmark::RegisterBenchmark(("load_memory/" + label).c_str(), [wide](benchmark::State& state) {
    const char* const names[] = {"peak_after_decode", "peak_after_buffer", "peak_after_copy", "peak_after_mipmaps",
                                 "peak_after_release"};
    double peak[5] = {};
    double design = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const double before = ResetPeak();
      state.ResumeTiming();
      // The flip is part of the decode's step here.
      const int slot[6] = {-1, 0, 1, 2, 3, 4};
      const StepsDone done = LoadInSteps(*wide, [&](int step) {
        if (slot[step] >= 0) peak[slot[step]] = std::max(peak[slot[step]], Peak() - before);
      });
      if (done.texture == 0) {
        state.SkipWithError("lock failed");
        break;
      }
      GLint level0[2] = {};
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level0[0]);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level0[1]);
      double levels = 0;
      for (GLint w = level0[0], h = level0[1];; w = std::max(1, w / 2), h = std::max(1, h / 2)) {
        levels += 4.0 * w * h;
        if (w == 1 && h == 1) break;
      }
      design = (2.0 * static_cast<double>(done.bufferBytes) + levels) / (1 << 20);
      state.PauseTiming();
      glDeleteTextures(1, &done.texture);
      state.ResumeTiming();
    }
    for (int step = 0; step < 5; ++step) state.counters[names[step]] = peak[step];
    state.counters["design_sum"] = design;
    state.counters["beyond_design"] = peak[4] - design;
  });

  // The program's loader reads "opengl_logo.png" from the current directory.
  const fs::path dir = workDir / label;
  fs::create_directories(dir);
  fs::remove(dir / "opengl_logo.png");
  fs::create_symlink(fs::absolute(file), dir / "opengl_logo.png");
  benchmark::RegisterBenchmark(("load_texture/" + label).c_str(), [dir](benchmark::State& state) {
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    for (auto _ : state) {
      if (!LoadTexture()) {
        state.SkipWithError("LoadTexture failed");
        break;
      }
      glFinish();
      state.PauseTiming();
      glDeleteTextures(1, &appState.texture);
      appState.texture = 0;
      appState.imageWidth = 0;
      appState.imageHeight = 0;
      state.ResumeTiming();
    }
    fs::current_path(before);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_load_stages [benchmark flags] PICTURE...\n");
    return 2;
  }
  try {
    bench::StartSurfacelessGl();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_load_stages: %s\n", error.what());
    return 1;
  }
  ULONG_PTR token = 0;
  const Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&token, &input, nullptr);

  const fs::path workDir = fs::temp_directory_path() / ("bench_load_stages." + std::to_string(getpid()));
  for (int i = 1; i < argc; ++i) Register(argv[i], workDir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  Gdiplus::GdiplusShutdown(token);
  fs::remove_all(workDir);
  return 0;
}
