// gluBuild2DMipmaps of the Linux layer: the program's call is made here, each
// level as Mesa's GLU makes it, on the processor's cores, the large levels
// handed to the driver in bands (glu_mipmaps.cpp); every other call goes to
// Mesa's GLU. The design is in docs/linux-layer.md, "GLU's mipmaps".
#include "platform/linux/glu.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace layer {
namespace {

using Build2DMipmapsFunction = GLint(GLAPIENTRY*)(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

constexpr int kMostThreads = 8;
constexpr std::size_t kBytesAThread = 1024 * 1024;

struct PixelStore {
  GLint alignment = 4;
  GLint rowLength = 0;
  GLint skipRows = 0;
  GLint skipPixels = 0;
  GLint swapBytes = 0;
};

PixelStore ReadPixelStore() {
  PixelStore store;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &store.alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &store.rowLength);
  glGetIntegerv(GL_UNPACK_SKIP_ROWS, &store.skipRows);
  glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &store.skipPixels);
  glGetIntegerv(GL_UNPACK_SWAP_BYTES, &store.swapBytes);
  return store;
}

// The call this file makes itself: 4-byte pixels in rows that need no
// padding and no skipping (any alignment up to 4 holds for them).
bool Ours(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type, const void* data,
          const PixelStore& store) {
  return target == GL_TEXTURE_2D && components == 4 && (format == GL_BGRA_EXT || format == GL_RGBA) &&
         type == GL_UNSIGNED_BYTE && width > 0 && height > 0 && data != nullptr && store.rowLength == 0 &&
         store.skipRows == 0 && store.skipPixels == 0 &&
         (store.alignment == 1 || store.alignment == 2 || store.alignment == 4);
}

}  // namespace

mipmaps::Size FitTexture(GLsizei width, GLsizei height, GLint maxTextureSize,
                         const std::function<bool(mipmaps::Size level1)>& fitsAtLevel1) {
  const std::int64_t limit = std::max(1, maxTextureSize);
  std::int64_t fitWidth = mipmaps::NearestPower(width);
  std::int64_t fitHeight = mipmaps::NearestPower(height);
  const auto half = [](std::int64_t side) { return side > 1 ? side / 2 : side; };
  while (fitWidth > limit || fitHeight > limit) {
    fitWidth = half(fitWidth);
    fitHeight = half(fitHeight);
  }
  for (;;) {
    const mipmaps::Size level1{static_cast<int>(half(fitWidth)), static_cast<int>(half(fitHeight))};
    if (fitsAtLevel1(level1)) return {static_cast<int>(fitWidth), static_cast<int>(fitHeight)};
    if (fitWidth == 1 && fitHeight == 1) {
      return {static_cast<int>(std::min(limit, mipmaps::NearestPower(width))),
              static_cast<int>(std::min(limit, mipmaps::NearestPower(height)))};
    }
    fitWidth = level1.width;
    fitHeight = level1.height;
  }
}

int MipmapThreads() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  int count = 0;
  if (sched_getaffinity(0, sizeof processors, &processors) == 0) count = CPU_COUNT(&processors);
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(count, 1, kMostThreads);
}

GLint Build2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     const void* data, int threads, const mipmaps::BandSizes& sizes) {
  const PixelStore store = ReadPixelStore();
  if (!Ours(target, components, width, height, format, type, data, store)) {
    return MesaBuild2DMipmaps(target, components, width, height, format, type, data);
  }

  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  const mipmaps::Size picture{width, height};
  const mipmaps::Size level0 = FitTexture(width, height, maxTextureSize, [&](mipmaps::Size level1) {
    glTexImage2D(GL_PROXY_TEXTURE_2D, 1, components, level1.width, level1.height, 0, format, type, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &proxyWidth);
    return proxyWidth != 0;
  });
  mipmaps::Levels levels(static_cast<const std::uint8_t*>(data), picture, level0, sizes);
  if (!levels.Ready()) return GLU_OUT_OF_MEMORY;

  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  {
    // A thread for every kBytesAThread of level 0 at most: for a small
    // picture, starting threads would cost more than they save.
    const auto enough = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(kMostThreads),
                              std::max(mipmaps::Bytes(picture), mipmaps::Bytes(level0)) / kBytesAThread));
    mipmaps::Workers workers(std::min(threads, std::max(1, enough)));
    levels.Make(workers, [&](int level, mipmaps::Size size, int firstRow, int rows, const std::uint8_t* texels) {
      if (rows == size.height) {
        glTexImage2D(target, level, components, size.width, size.height, 0, format, type, texels);
        return;
      }
      // A level in bands: its storage first, then its rows as they come.
      if (firstRow == 0) glTexImage2D(target, level, components, size.width, size.height, 0, format, type, nullptr);
      glTexSubImage2D(target, level, 0, firstRow, size.width, rows, format, type, texels);
    });
  }
  glPixelStorei(GL_UNPACK_SWAP_BYTES, store.swapBytes);
  return 0;
}

GLint MesaBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                         const void* data) {
  // Mesa's libGLU, by its name: the program's own definition takes the
  // symbol's place, and the linker may then leave libGLU out of a program
  // that uses nothing else of it. Loaded once, for the process's life.
  static const auto mesa = [] {
    void* library = dlopen("libGLU.so.1", RTLD_LAZY | RTLD_LOCAL);
    return library != nullptr ? reinterpret_cast<Build2DMipmapsFunction>(dlsym(library, "gluBuild2DMipmaps")) : nullptr;
  }();
  if (mesa == nullptr) return GLU_INVALID_OPERATION;
  return mesa(target, components, width, height, format, type, data);
}

}  // namespace layer

extern "C" GLint GLAPIENTRY gluBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height,
                                              GLenum format, GLenum type, const void* data) {
  return layer::Build2DMipmaps(target, components, width, height, format, type, data, layer::MipmapThreads());
}
