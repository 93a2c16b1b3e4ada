// GDI+ flat functions on Linux: start-up and shutdown, allocation from the
// GDI+ heap, a bitmap decoded from a file, vertical and horizontal flips and
// quarter turns, size queries, and locking the pixels as PixelFormat32bppARGB
// (docs/decoders.md). Left out: every other pixel format in LockBits, locking
// into a caller's buffer (ImageLockModeUserInputBuf), the start-up output and
// hook calls (no background thread is run), colour management, and every other
// GDI+ call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "picture.h"
#include "platform.h"
#include "platform/linux/failure_reason.h"
#include "refusal.h"

struct Gdiplus::GpImage {
  picture::Picture picture;
  bool locked = false;
};

namespace Gdiplus {

namespace {

// A disposed picture's storage given back to the system on a thread of its
// own: unmapping a large picture's pages takes several milliseconds (64 MiB:
// about 5), which the caller, about to show its first frame, does not wait
// for. One release at a time: the next one, shutdown and the end of the
// process wait for it. Small pictures are released at once.
class Releaser {
 public:
  Releaser() = default;
  Releaser(const Releaser&) = delete;
  Releaser& operator=(const Releaser&) = delete;
  ~Releaser() { Join(); }

  void Release(std::unique_ptr<GpImage> image) {
    Join();
    if (image->picture.capacity() < picture::kPrefaultAtLeast) return;
    try {
      thread_ = std::thread([gone = std::move(image)]() mutable { gone.reset(); });
    } catch (const std::system_error&) {
      // No thread to spare: the image went with the thread's function, here.
    }
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

struct Registry {
  std::mutex mutex;
  std::unordered_set<GpImage*> images;
  int startups = 0;
  Releaser releaser;  // destroyed first: the last release is joined while the rest still stands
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

// A regular file, read where the decoder asks. Never mapped: a file that
// another process truncates while it is read ends early instead of killing
// the process with SIGBUS.
class FileSource final : public picture::Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    std::size_t given = 0;
    while (given < count && offset + given < size_) {
      const ssize_t got = pread(fd_, out + given, count - given, static_cast<off_t>(offset + given));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      given += static_cast<std::size_t>(got);
    }
    return given;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// What a file that is not a regular one is, for the reason it is refused (a
// socket is never opened: open refuses it, ENXIO).
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a file";
  if (S_ISCHR(mode)) return "is a character device, not a file";
  if (S_ISBLK(mode)) return "is a block device, not a file";
  return "is not a regular file";
}

// Decodes a regular file. Anything but a regular file (a directory, a pipe, a
// device) is refused without reading, so nothing can block or run forever.
// A refusal notes its reason, after the file's name, for standard error.
Status DecodeFile(const std::string& name, picture::Picture& out) {
  auto refuse = [&name](Status status, const std::string& why) {
    std::string line = name + ": " + why;
    // One line, whatever a library's words hold.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    layer::NoteFailureReason(std::move(line));
    return status;
  };
  const FileDescriptor file{open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  // A file that is not there is InvalidParameter, as Windows answers it.
  if (file.fd < 0)
    return refuse(errno == ENOENT || errno == ENOTDIR ? InvalidParameter : Win32Error, std::strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return refuse(Win32Error, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse(UnknownImageFormat, KindOf(info.st_mode));
  if (info.st_size <= 0) return refuse(UnknownImageFormat, "is empty");
  FileSource source(file.fd, static_cast<std::uint64_t>(info.st_size));
  const Status status = ToStatus(picture::Decode(source, out));
  std::string why = picture::TakeRefusal();
  if (status != Ok) return refuse(status, why.empty() ? "cannot be decoded" : why);
  return status;
}

// Runs a flat function's body: whatever it throws ends as a status, never
// crossing into the caller.
template <typename Body>
Status Guarded(Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  } catch (...) {
    return GenericError;
  }
}

void SwapRows(std::uint8_t* a, std::uint8_t* b, std::size_t bytes) {
  std::uint8_t chunk[4096];
  for (std::size_t done = 0; done < bytes; done += sizeof chunk) {
    const std::size_t step = std::min(sizeof chunk, bytes - done);
    std::memcpy(chunk, a + done, step);
    std::memcpy(a + done, b + done, step);
    std::memcpy(b + done, chunk, step);
  }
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
  return Guarded([&] {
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
  });
}

void WINAPI GdiplusShutdown(ULONG_PTR token) {
  Guarded([&] {
    if (token == 0) return Ok;
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (registry.startups == 0) return Ok;
    if (--registry.startups > 0) return Ok;
    for (GpImage* image : registry.images) delete image;
    registry.images.clear();
    registry.releaser.Join();
    return Ok;
  });
}

void* WINAPI GdipAlloc(std::size_t size) { return std::malloc(size); }

void WINAPI GdipFree(void* memory) { std::free(memory); }

Status WINAPI GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap) {
  std::string name;
  bool named = false;
  try {
    if (fileName == nullptr || bitmap == nullptr) return InvalidParameter;
    // A failed load leaves no bitmap, as Windows leaves none.
    *bitmap = nullptr;
    if (!ToUtf8(fileName, name) || name.empty()) {
      layer::NoteFailureReason("the picture's file name is empty or not valid UTF-16");
      return InvalidParameter;
    }
    named = true;
    std::unique_ptr<GpImage> image(new GpImage);
    const Status status = DecodeFile(name, image->picture);
    if (status != Ok) return status;
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    registry.images.insert(image.get());
    *bitmap = image.release();
    return Ok;
  } catch (const std::bad_alloc&) {
    // The layer's own memory, beside the decode's (whose refusals give their
    // own reason).
    return Guarded([&] {
      layer::NoteFailureReason(named ? name + ": out of memory" : "out of memory reading the picture's file name");
      return OutOfMemory;
    });
  } catch (...) {
    return GenericError;
  }
}

Status WINAPI GdipDisposeImage(GpImage* image) {
  return Guarded([&] {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (Live(registry, image) == nullptr) return InvalidParameter;
    registry.images.erase(image);
    registry.releaser.Release(std::unique_ptr<GpImage>(image));
    return Ok;
  });
}

Status WINAPI GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  return Guarded([&] {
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
  });
}

Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  return Guarded([&] {
    if (width == nullptr) return InvalidParameter;
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (Live(registry, image) == nullptr) return InvalidParameter;
    *width = image->picture.width();
    return Ok;
  });
}

Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  return Guarded([&] {
    if (height == nullptr) return InvalidParameter;
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (Live(registry, image) == nullptr) return InvalidParameter;
    *height = image->picture.height();
    return Ok;
  });
}

Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                 BitmapData* lockedData) {
  return Guarded([&] {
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
  });
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  return Guarded([&] {
    if (lockedData == nullptr) return InvalidParameter;
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (Live(registry, bitmap) == nullptr) return InvalidParameter;
    if (!bitmap->locked) return WrongState;
    bitmap->locked = false;
    return Ok;
  });
}

}  // extern "C"

}  // namespace Gdiplus
