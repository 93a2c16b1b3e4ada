// GDI+ flat functions on Linux: start-up and shutdown, allocation from the
// GDI+ heap, a bitmap decoded from a file, vertical and horizontal flips and
// quarter turns, size queries, and locking the pixels as PixelFormat32bppARGB.
//
// A file that cannot be opened or decoded yields no image: the out handle stays
// null, so every later call on it fails with InvalidParameter and leaves its
// out values untouched. Live images are tracked, so a handle that is not one
// of them (null, disposed, or released by shutdown) is refused instead of
// being followed.
//
// Left out: every other pixel format in LockBits, locking into a caller's
// buffer (ImageLockModeUserInputBuf), the start-up output and hook calls (no
// background thread is run), colour management, and every other GDI+ call.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>

#include "picture.h"
#include "platform.h"

struct Gdiplus::GpImage {
  picture::Picture picture;
  bool locked = false;
};

namespace Gdiplus {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<GpImage*> images;
  int startups = 0;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The image behind a handle, or null when the handle is not a live image.
// Called with the registry's mutex held.
GpImage* Live(Registry& registry, GpImage* image) {
  return image != nullptr && registry.images.count(image) != 0 ? image : nullptr;
}

// UTF-16 to UTF-8; an unpaired surrogate makes the name unusable.
bool ToUtf8(const WCHAR* wide, std::string& out) {
  for (const WCHAR* p = wide; *p != 0; ++p) {
    std::uint32_t code = *p;
    if (code >= 0xD800 && code <= 0xDBFF) {
      const std::uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return true;
}

Status ToStatus(picture::Result result) {
  switch (result) {
    case picture::Result::kOk:
      return Ok;
    case picture::Result::kUnknownFormat:
      return UnknownImageFormat;
    case picture::Result::kTooLarge:
      return ValueOverflow;
    case picture::Result::kOutOfMemory:
      return OutOfMemory;
    case picture::Result::kCorrupt:
      break;
  }
  return GenericError;
}

// Maps a regular file and decodes it. Anything else (a directory, a pipe, a
// device) is refused without reading, so nothing can block or run forever.
Status DecodeFile(const std::string& name, picture::Picture& out) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Win32Error;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    close(fd);
    return Win32Error;
  }
  if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
    close(fd);
    return UnknownImageFormat;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return Win32Error;
  const picture::Result result = picture::Decode({static_cast<const std::uint8_t*>(mapped), size}, out);
  munmap(mapped, size);
  return ToStatus(result);
}

void SwapRows(std::uint8_t* a, std::uint8_t* b, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) std::swap(a[i], b[i]);
}

void MirrorRow(std::uint8_t* row, std::uint32_t width) {
  auto* pixels = reinterpret_cast<std::uint32_t*>(row);
  for (std::uint32_t left = 0, right = width - 1; left < right; ++left, --right) std::swap(pixels[left], pixels[right]);
}

// Turns the picture a quarter clockwise; this one needs new storage.
Status TurnQuarter(picture::Picture& picture) {
  picture::Picture turned;
  if (turned.Allocate(picture.height(), picture.width()) != picture::Result::kOk) return OutOfMemory;
  const auto* source = reinterpret_cast<const std::uint32_t*>(picture.pixels());
  auto* target = reinterpret_cast<std::uint32_t*>(turned.pixels());
  const std::uint32_t width = picture.width();
  const std::uint32_t height = picture.height();
  // Source (x, y) lands at (height - 1 - y, x).
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      target[std::size_t{x} * height + (height - 1 - y)] = source[std::size_t{y} * width + x];
    }
  }
  picture = std::move(turned);
  return Ok;
}

void FlipVertically(picture::Picture& picture) {
  for (std::uint32_t top = 0, bottom = picture.height() - 1; top < bottom; ++top, --bottom) {
    SwapRows(picture.row(top), picture.row(bottom), picture.stride());
  }
}

void FlipHorizontally(picture::Picture& picture) {
  for (std::uint32_t y = 0; y < picture.height(); ++y) MirrorRow(picture.row(y), picture.width());
}

}  // namespace

extern "C" {

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  if (token == nullptr || input == nullptr) return InvalidParameter;
  // The start-up output only matters when the background thread is
  // suppressed, which this layer does not support.
  if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3 || input->SuppressBackgroundThread) {
    return InvalidParameter;
  }
  (void)output;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  ++registry.startups;
  *token = static_cast<ULONG_PTR>(registry.startups);
  return Ok;
}

void WINAPI GdiplusShutdown(ULONG_PTR token) {
  if (token == 0) return;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (registry.startups == 0) return;
  if (--registry.startups > 0) return;
  for (GpImage* image : registry.images) delete image;
  registry.images.clear();
}

void* WINAPI GdipAlloc(std::size_t size) { return std::malloc(size); }

void WINAPI GdipFree(void* memory) { std::free(memory); }

Status WINAPI GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap) {
  if (fileName == nullptr || bitmap == nullptr) return InvalidParameter;
  std::string name;
  if (!ToUtf8(fileName, name) || name.empty()) return InvalidParameter;

  auto* image = new (std::nothrow) GpImage;
  if (image == nullptr) return OutOfMemory;
  const Status status = DecodeFile(name, image->picture);
  if (status != Ok) {
    delete image;
    return status;
  }
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  try {
    registry.images.insert(image);
  } catch (const std::bad_alloc&) {
    delete image;
    return OutOfMemory;
  }
  *bitmap = image;
  return Ok;
}

Status WINAPI GdipDisposeImage(GpImage* image) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, image) == nullptr) return InvalidParameter;
  registry.images.erase(image);
  delete image;
  return Ok;
}

Status WINAPI GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, image) == nullptr) return InvalidParameter;
  if (type < RotateNoneFlipNone || type > Rotate270FlipX) return InvalidParameter;
  if (image->locked) return WrongState;
  const int turn = static_cast<int>(type) & 3;  // quarter turns clockwise
  const bool flipX = (static_cast<int>(type) & 4) != 0;
  picture::Picture& picture = image->picture;
  // A quarter turn, then half a turn by flipping both ways, then the mirror;
  // a half turn and a mirror cancel to one flip.
  if (turn == 1 || turn == 3) {
    const Status status = TurnQuarter(picture);
    if (status != Ok) return status;
  }
  const bool halfTurn = turn >= 2;
  if (halfTurn != flipX) FlipHorizontally(picture);
  if (halfTurn) FlipVertically(picture);
  return Ok;
}

Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  if (width == nullptr) return InvalidParameter;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, image) == nullptr) return InvalidParameter;
  *width = image->picture.width();
  return Ok;
}

Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  if (height == nullptr) return InvalidParameter;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, image) == nullptr) return InvalidParameter;
  *height = image->picture.height();
  return Ok;
}

Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                 BitmapData* lockedData) {
  if (lockedData == nullptr) return InvalidParameter;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, bitmap) == nullptr) return InvalidParameter;
  if (format != PixelFormat32bppARGB) return InvalidParameter;
  if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0 || (flags & ImageLockModeUserInputBuf) != 0) {
    return InvalidParameter;
  }
  picture::Picture& picture = bitmap->picture;
  const std::int64_t pictureWidth = picture.width();
  const std::int64_t pictureHeight = picture.height();
  const std::int64_t x = rect != nullptr ? rect->X : 0;
  const std::int64_t y = rect != nullptr ? rect->Y : 0;
  const std::int64_t width = rect != nullptr ? rect->Width : pictureWidth;
  const std::int64_t height = rect != nullptr ? rect->Height : pictureHeight;
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > pictureWidth || y + height > pictureHeight) {
    return InvalidParameter;
  }
  if (bitmap->locked) return WrongState;
  bitmap->locked = true;
  lockedData->Width = static_cast<UINT>(width);
  lockedData->Height = static_cast<UINT>(height);
  lockedData->Stride = static_cast<INT>(picture.stride());
  lockedData->PixelFormat = format;
  lockedData->Scan0 = picture.row(static_cast<std::uint32_t>(y)) + x * 4;
  lockedData->Reserved = 0;
  return Ok;
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  if (lockedData == nullptr) return InvalidParameter;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (Live(registry, bitmap) == nullptr) return InvalidParameter;
  if (!bitmap->locked) return WrongState;
  bitmap->locked = false;
  return Ok;
}

}  // extern "C"

}  // namespace Gdiplus
