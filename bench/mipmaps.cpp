// The mipmaps stage on its own, for pictures of the bench's sizes:
//
//   glu_mipmaps       the layer's gluBuild2DMipmaps, as the program calls it
//                     (texture object, parameters, the call, glFinish)
//   glu_mipmaps_mesa  the same with Mesa's GLU
//   upload_levels     the driver's own upload of the same levels, made
//                     beforehand: glTexImage2D level by level, then glFinish
//                     (what the stage costs at the least)
//   upload_bands      the same levels handed to the driver as the layer hands
//                     them: the large ones in bands (glTexImage2D without
//                     data, then glTexSubImage2D band by band)
//   make_levels       the layer's own part: the levels made as the layer
//                     makes them, in bands, without the driver (the picture
//                     rescaled to level 0 where its sides are not powers of
//                     two, 6000 x 4000 to 4096 x 4096)
//
// Each round times the five one after another, so that a machine whose
// speed drifts moves them together: the line for each size gives the
// medians and the medians of the rounds' ratios. The picture is noise (its
// content changes neither path's time). OpenGL
// runs on Mesa through a surfaceless EGL context, so no display is needed;
// the layer's threads are as many as the processors it may run on (taskset
// restricts them).
//
//   bench_mipmaps [--rounds=N] [--band=BYTES] WIDTHxHEIGHT...
//
// --band gives the layer's level-0 band (the others follow it) to
// glu_mipmaps, upload_bands and make_levels.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/glu.h"
#include "surfaceless.h"

namespace {

using bench::Median;
using bench::MedianRatio;
using bench::Milliseconds;
using bench::NewTexture;
using layer::mipmaps::Size;

std::shared_ptr<std::vector<GLubyte>> Noise(Size size) {
  auto picture = std::make_shared<std::vector<GLubyte>>(layer::mipmaps::Bytes(size));
  std::minstd_rand random(1);
  for (GLubyte& value : *picture) value = static_cast<GLubyte>(random() >> 8);
  return picture;
}

template <typename Build>
double TimeBuild(const std::vector<GLubyte>& picture, Size size, Build build) {
  const auto start = std::chrono::steady_clock::now();
  GLuint texture = NewTexture();
  if (build(GL_TEXTURE_2D, 4, size.width, size.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, picture.data()) != 0) {
    throw std::runtime_error("gluBuild2DMipmaps failed");
  }
  glFinish();
  const double ms = Milliseconds(start);
  glDeleteTextures(1, &texture);
  return ms;
}

// The layer's own part of the stage: every level made as the layer makes
// them, handed to nothing.
double TimeLevels(const GLubyte* picture, Size size, Size level0, const layer::mipmaps::BandSizes& sizes) {
  const auto start = std::chrono::steady_clock::now();
  layer::mipmaps::Levels levels(picture, size, level0, sizes);
  if (!levels.Ready()) throw std::runtime_error("out of memory");
  std::size_t rows = 0;
  {
    layer::mipmaps::Workers workers(layer::MipmapThreads());
    levels.Make(workers,
                [&rows](int, Size, int, int count, const std::uint8_t*) { rows += static_cast<std::size_t>(count); });
  }
  const double ms = Milliseconds(start);
  return rows == 0 ? -1 : ms;
}

// The levels, made beforehand, to the driver: whole, or as the layer hands
// them (`bands`: the large levels band by band).
double TimeUpload(const std::vector<std::vector<GLubyte>>& levels, Size level0, const layer::mipmaps::Bands& bands) {
  const auto start = std::chrono::steady_clock::now();
  GLuint texture = NewTexture();
  Size at = level0;
  for (std::size_t level = 0; level < levels.size(); ++level) {
    const int rows = bands.rows >> level;
    if (bands.rows > 0 && static_cast<int>(level) <= bands.bandedLevels) {
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 4, at.width, at.height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                   nullptr);
      for (int row = 0; row < at.height; row += rows) {
        glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 0, row, at.width, rows, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                        levels[level].data() + layer::mipmaps::Bytes({at.width, row}));
      }
    } else {
      glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 4, at.width, at.height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                   levels[level].data());
    }
    at = layer::mipmaps::NextLevel(at);
  }
  glFinish();
  const double ms = Milliseconds(start);
  glDeleteTextures(1, &texture);
  return ms;
}

// One line for a size: the medians of `rounds` rounds, each round timing the
// five one after another, and the medians of each round's ratios.
void Measure(Size size, int rounds, const layer::mipmaps::BandSizes& sizes) {
  const auto picture = Noise(size);
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  const Size level0 = layer::FitTexture(size.width, size.height, maxTextureSize, [](Size) { return true; });
  const auto levels = layer::mipmaps::AllLevels(picture->data(), size, level0, layer::MipmapThreads());
  const layer::mipmaps::Bands bands = layer::mipmaps::PlanBands(level0, sizes);
  const auto ours = [&](GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                        const void* data) {
    return layer::Build2DMipmaps(target, components, width, height, format, type, data, layer::MipmapThreads(), sizes);
  };
  const auto times = bench::TimeRounds(
      rounds, [&] { return TimeBuild(*picture, size, ours); },
      [&] { return TimeBuild(*picture, size, layer::MesaBuild2DMipmaps); },
      [&] { return TimeUpload(levels, level0, {}); }, [&] { return TimeUpload(levels, level0, bands); },
      [&] { return TimeLevels(picture->data(), size, level0, sizes); });
  const auto& built = times[0];
  const auto& mesas = times[1];
  const auto& uploads = times[2];
  const auto& banded = times[3];
  const auto& made = times[4];
  std::printf(
      "%dx%d rounds=%d threads=%d band_rows=%d glu_mipmaps=%.1f glu_mipmaps_mesa=%.1f upload_levels=%.1f "
      "upload_bands=%.1f make_levels=%.1f glu_mipmaps/upload_levels=%.2f upload_bands/upload_levels=%.2f "
      "glu_mipmaps_mesa/glu_mipmaps=%.2f\n",
      size.width, size.height, rounds, layer::MipmapThreads(), bands.rows, Median(built), Median(mesas),
      Median(uploads), Median(banded), Median(made), MedianRatio(built, uploads), MedianRatio(banded, uploads),
      MedianRatio(mesas, built));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  layer::mipmaps::BandSizes bands;
  std::vector<Size> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argument.c_str() + 9));
      continue;
    }
    if (argument.rfind("--band=", 0) == 0) {
      bands.band = static_cast<std::size_t>(std::max(1L, std::atol(argument.c_str() + 7)));
      continue;
    }
    Size size{0, 0};
    if (std::sscanf(argv[i], "%dx%d", &size.width, &size.height) != 2 || size.width < 1 || size.height < 1) {
      std::fprintf(stderr, "bench_mipmaps: not a size: %s\n", argv[i]);
      return 2;
    }
    sizes.push_back(size);
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "usage: bench_mipmaps [--rounds=N] [--band=BYTES] WIDTHxHEIGHT...\n");
    return 2;
  }
  try {
    bench::StartSurfacelessGl();
    for (const Size size : sizes) Measure(size, rounds, bands);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_mipmaps: %s\n", error.what());
    return 1;
  }
  return 0;
}
