// The mipmaps stage on its own, for pictures of the bench's sizes:
//
//   glu_mipmaps       the layer's gluBuild2DMipmaps, as the program calls it
//                     (texture object, parameters, the call, glFinish)
//   glu_mipmaps_mesa  the same with Mesa's GLU
//   upload_levels     the driver's own upload of the same levels, made
//                     beforehand: glTexImage2D level by level, then glFinish
//                     (what the stage costs at the least)
//
// Each round times the three one after another, so that a machine whose
// speed drifts moves them together: the line for each size gives the
// medians and the medians of the rounds' ratios. The picture is noise (its
// content changes neither path's time). OpenGL
// runs on Mesa through a surfaceless EGL context, so no display is needed;
// the layer's threads are as many as the processors it may run on (taskset
// restricts them).
//
//   bench_mipmaps [--rounds=N] WIDTHxHEIGHT...
#include <EGL/egl.h>
#include <EGL/eglext.h>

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

namespace {

using layer::mipmaps::Size;

void StartOpenGl() {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) throw std::runtime_error("no eglGetPlatformDisplayEXT");
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || eglInitialize(display, nullptr, nullptr) == EGL_FALSE) {
    throw std::runtime_error("no surfaceless EGL display");
  }
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint found = 0;
  eglChooseConfig(display, attributes, &config, 1, &found);
  EGLContext context = eglCreateContext(display, found > 0 ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT || eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE) {
    throw std::runtime_error("no OpenGL context");
  }
}

std::shared_ptr<std::vector<GLubyte>> Noise(Size size) {
  auto picture = std::make_shared<std::vector<GLubyte>>(layer::mipmaps::Bytes(size));
  std::minstd_rand random(1);
  for (GLubyte& value : *picture) value = static_cast<GLubyte>(random() >> 8);
  return picture;
}

// A texture object as the program's loader makes it.
GLuint NewTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return texture;
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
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

double TimeUpload(const std::vector<std::vector<GLubyte>>& levels, Size level0) {
  const auto start = std::chrono::steady_clock::now();
  GLuint texture = NewTexture();
  Size at = level0;
  for (std::size_t level = 0; level < levels.size(); ++level) {
    glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), 4, at.width, at.height, 0, GL_BGRA_EXT, GL_UNSIGNED_BYTE,
                 levels[level].data());
    at = layer::mipmaps::NextLevel(at);
  }
  glFinish();
  const double ms = Milliseconds(start);
  glDeleteTextures(1, &texture);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One line for a size: the medians of `rounds` rounds, each round timing the
// three one after another, and the medians of each round's ratios.
void Measure(Size size, int rounds) {
  const auto picture = Noise(size);
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  const Size level0 = layer::FitTexture(size.width, size.height, maxTextureSize, [](Size) { return true; });
  const auto levels = layer::mipmaps::AllLevels(picture->data(), size, level0, layer::MipmapThreads());
  // One untimed round first.
  TimeBuild(*picture, size, gluBuild2DMipmaps);
  TimeBuild(*picture, size, layer::MesaBuild2DMipmaps);
  TimeUpload(levels, level0);
  std::vector<double> ours, mesas, uploads, oursToUpload, mesaToOurs;
  for (int round = 0; round < rounds; ++round) {
    ours.push_back(TimeBuild(*picture, size, gluBuild2DMipmaps));
    mesas.push_back(TimeBuild(*picture, size, layer::MesaBuild2DMipmaps));
    uploads.push_back(TimeUpload(levels, level0));
    oursToUpload.push_back(ours.back() / uploads.back());
    mesaToOurs.push_back(mesas.back() / ours.back());
  }
  std::printf(
      "%dx%d rounds=%d threads=%d glu_mipmaps=%.1f glu_mipmaps_mesa=%.1f upload_levels=%.1f "
      "glu_mipmaps/upload_levels=%.2f glu_mipmaps_mesa/glu_mipmaps=%.2f\n",
      size.width, size.height, rounds, layer::MipmapThreads(), Median(ours), Median(mesas), Median(uploads),
      Median(oursToUpload), Median(mesaToOurs));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  std::vector<Size> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argument.c_str() + 9));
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
    std::fprintf(stderr, "usage: bench_mipmaps [--rounds=N] WIDTHxHEIGHT...\n");
    return 2;
  }
  try {
    StartOpenGl();
    for (const Size size : sizes) Measure(size, rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_mipmaps: %s\n", error.what());
    return 1;
  }
  return 0;
}
