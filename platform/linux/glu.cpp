// gluBuild2DMipmaps of the Linux layer: for the program's call, our own,
// making every level Mesa's GLU makes, bit for bit, on the processor's cores,
// each level handed to the driver as soon as it is made; every other call
// goes to Mesa's GLU.
//
// As GLU does: level 0 is each side's nearest power of two, fitted to the
// driver by proxy textures (glu.h, FitTexture); a picture already of that
// size is level 0 itself and is halved from there, any other is rescaled to
// it (glu_mipmaps.cpp) and halved from that; every level down to 1 x 1 is
// given with the caller's format, and the pixel-store state is as it was on
// return.
//
// Time and memory: while the driver takes level n from one buffer, the
// workers make level n + 1 from it into the other; so beyond the caller's
// picture there are at most the largest level made and the one after it.
// Both are taken before anything else, so that a failed allocation leaves
// the texture, the pixel-store state and the threads as they were
// (GLU_OUT_OF_MEMORY, as GLU says it).
#include "platform/linux/glu.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace layer {
namespace {

using Build2DMipmapsFunction = GLint(GLAPIENTRY*)(GLenum, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);

// Levels smaller than this are halved on the calling thread: handing them
// out costs more than it saves.
constexpr std::size_t kSmallLevel = 64 * 1024;
constexpr int kMostThreads = 8;
constexpr std::size_t kBytesAThread = 1024 * 1024;
// Level 0 is made and handed over in strips of about kStripBytes from
// kStripsFrom up.
constexpr std::size_t kStripsFrom = 4 * 1024 * 1024;
constexpr std::size_t kStripBytes = 2 * 1024 * 1024;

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

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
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
                     const void* data, int threads) {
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
  const int levels = mipmaps::LevelsAfter(level0);

  // Level 0 is the picture itself; or it is made from the picture strip by
  // strip, each strip handed to the driver while the next is made, and
  // halved into level 1 as it goes; or, when small, made whole. Then the
  // levels are made in two buffers in turn, the largest level made and the
  // one after it.
  const bool pictureIsLevel0 = picture == level0;
  const bool strips = !pictureIsLevel0 && levels >= 1 && level0.height >= 2 && mipmaps::Bytes(level0) >= kStripsFrom;
  const mipmaps::Size largest = pictureIsLevel0 || strips ? mipmaps::NextLevel(level0) : level0;
  const int made = pictureIsLevel0 || strips ? levels : levels + 1;
  int stripRows = 2;
  while (stripRows * 2 <= level0.height && mipmaps::Bytes({level0.width, stripRows * 2}) <= kStripBytes) {
    stripRows *= 2;
  }
  std::unique_ptr<std::uint8_t[]> first;
  std::unique_ptr<std::uint8_t[]> second;
  std::unique_ptr<std::uint8_t[]> stripBuffers[2];
  if (made >= 1 && !(first = Allocate(mipmaps::Bytes(largest)))) return GLU_OUT_OF_MEMORY;
  if (made >= 2 && !(second = Allocate(mipmaps::Bytes(mipmaps::NextLevel(largest))))) return GLU_OUT_OF_MEMORY;
  for (auto& buffer : stripBuffers) {
    if (strips && !(buffer = Allocate(mipmaps::Bytes({level0.width, stripRows})))) return GLU_OUT_OF_MEMORY;
  }

  glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
  {
    // A thread for every kBytesAThread of level 0 at most: for a small
    // picture, starting threads would cost more than they save.
    const auto enough = static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(kMostThreads),
                              std::max(mipmaps::Bytes(picture), mipmaps::Bytes(level0)) / kBytesAThread));
    mipmaps::Workers workers(std::min(threads, std::max(1, enough)));
    const auto* pixels = static_cast<const std::uint8_t*>(data);
    const std::uint8_t* current = pixels;
    std::uint8_t* into = first.get();
    std::uint8_t* after = second.get();
    mipmaps::Size size = level0;
    int level = 0;
    if (strips) {
      glTexImage2D(target, 0, components, level0.width, level0.height, 0, format, type, nullptr);
      std::uint8_t* const buffers[2] = {stripBuffers[0].get(), stripBuffers[1].get()};
      mipmaps::MakeLevel0InStrips(pixels, picture, level0, stripRows, buffers, first.get(), workers,
                                  [&](int firstRow, int rows, const std::uint8_t* strip) {
                                    glTexSubImage2D(target, 0, 0, firstRow, level0.width, rows, format, type, strip);
                                  });
      current = first.get();
      into = second.get();
      after = first.get();
      size = mipmaps::NextLevel(level0);
      level = 1;
    } else if (!pictureIsLevel0) {
      mipmaps::MakeLevel0(pixels, picture, first.get(), level0, workers);
      current = first.get();
      into = second.get();
      after = first.get();
    }
    for (;; ++level) {
      const bool more = level < levels;
      const mipmaps::Size next = mipmaps::NextLevel(size);
      if (more) {
        if (mipmaps::Bytes(next) < kSmallLevel) {
          mipmaps::HalveRows(current, size, into, 0, next.height);
        } else {
          workers.Start(next.height, [current, size, next, into](int begin, int end) {
            mipmaps::HalveRows(current, size, into + mipmaps::Bytes({next.width, begin}), begin, end);
          });
        }
      }
      glTexImage2D(target, level, components, size.width, size.height, 0, format, type, current);
      if (!more) break;
      workers.Wait();
      current = into;
      std::swap(into, after);
      size = next;
    }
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
