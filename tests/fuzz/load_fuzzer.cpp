// libFuzzer target for the whole load: any bytes, saved as the program's
// picture, go through the Linux GDI+ layer's flat functions (decoding from
// the file, the flip, the size queries, the lock) and the program's own
// LoadTexture, over the recording fake's OpenGL. The fake's gluBuild2DMipmaps
// reads every byte of the image it is told of, so a pixel buffer shorter than
// the picture shows under the address sanitizer.
//
// What must hold, besides the sanitizers' silence:
// - the load succeeds exactly when the layer decodes the bytes held in memory;
// - on success GLU was handed width x height x 4 bytes, and they are the
//   decoded picture's rows, bottom row first; on failure no OpenGL call was
//   made and the program's state is untouched;
// - for pictures of up to a million pixels, every rotation and flip the flat
//   functions offer gives the decoded pixels where they belong, and a lock of
//   part of the picture points at them.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "app/app_state.h"
#include "graphics/graphics.h"
#include "picture.h"
#include "platform/fake/fake.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "load_fuzzer: %s\n", what);
  std::abort();
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

std::string folder;

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void SavePicture(const std::uint8_t* data, std::size_t size) {
  const int fd = open("opengl_logo.png", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(fd >= 0, "cannot write opengl_logo.png");
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = write(fd, data + done, size - done);
    Check(wrote > 0, "cannot write opengl_logo.png");
    done += static_cast<std::size_t>(wrote);
  }
  close(fd);
}

// The picture's rows bottom first, as the loader must hand them to GLU.
std::uint64_t BottomRowFirst(const picture::Picture& picture) {
  fake::Digest digest;
  for (std::uint32_t row = picture.height(); row-- > 0;) {
    digest.Add(picture.pixels() + row * picture.stride(), picture.stride());
  }
  return digest.Value();
}

std::uint32_t PixelAt(const std::uint8_t* row, std::uint32_t x) {
  std::uint32_t pixel;
  std::memcpy(&pixel, row + std::size_t{x} * 4, sizeof pixel);
  return pixel;
}

// Where a pixel of the turned or mirrored picture came from. `type` is a
// RotateFlipType: (type & 3) quarter turns clockwise, then a mirror left to
// right when (type & 4); width and height are the source's.
void SourceOf(int type, std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
              std::uint32_t& sourceX, std::uint32_t& sourceY) {
  const int turn = type & 3;
  const std::uint32_t turnedWidth = turn % 2 == 1 ? height : width;
  if ((type & 4) != 0) x = turnedWidth - 1 - x;
  switch (turn) {
    case 0:
      sourceX = x, sourceY = y;
      break;
    case 1:  // (sx, sy) lands at (height - 1 - sy, sx)
      sourceX = y, sourceY = height - 1 - x;
      break;
    case 2:
      sourceX = width - 1 - x, sourceY = height - 1 - y;
      break;
    default:  // (sx, sy) lands at (sy, width - 1 - sx)
      sourceX = width - 1 - y, sourceY = x;
      break;
  }
}

// Decodes the saved file again through the flat functions, turns or mirrors it
// as the file's last byte chooses, and checks every pixel and a partial lock.
void CheckTurned(const picture::Picture& decoded, std::uint8_t choice) {
  using namespace Gdiplus;
  const int type = choice & 7;
  const std::uint32_t width = decoded.width();
  const std::uint32_t height = decoded.height();
  GpBitmap* bitmap = nullptr;
  Check(GdipCreateBitmapFromFile(u"opengl_logo.png", &bitmap) == Ok && bitmap != nullptr,
        "the file decoded once but not twice");
  Check(GdipImageRotateFlip(bitmap, static_cast<RotateFlipType>(type)) == Ok, "rotation failed");
  UINT turnedWidth = 0, turnedHeight = 0;
  Check(GdipGetImageWidth(bitmap, &turnedWidth) == Ok && GdipGetImageHeight(bitmap, &turnedHeight) == Ok,
        "size query failed");
  const bool across = (type & 1) != 0;
  Check(turnedWidth == (across ? height : width) && turnedHeight == (across ? width : height),
        "a turned picture has the wrong size");

  BitmapData whole;
  Check(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &whole) == Ok, "lock failed");
  Check(whole.Width == turnedWidth && whole.Height == turnedHeight, "the lock describes another size");
  const auto* scan0 = static_cast<const std::uint8_t*>(whole.Scan0);
  for (std::uint32_t y = 0; y < turnedHeight; ++y) {
    const std::uint8_t* row = scan0 + static_cast<std::ptrdiff_t>(y) * whole.Stride;
    for (std::uint32_t x = 0; x < turnedWidth; ++x) {
      std::uint32_t sourceX = 0, sourceY = 0;
      SourceOf(type, width, height, x, y, sourceX, sourceY);
      if (PixelAt(row, x) != PixelAt(decoded.pixels() + sourceY * decoded.stride(), sourceX)) {
        Fail("a turned or mirrored pixel is not where it belongs");
      }
    }
  }
  Check(GdipBitmapUnlockBits(bitmap, &whole) == Ok, "unlock failed");

  // A rectangle inside the picture, chosen by the same byte.
  const Rect part(static_cast<INT>(choice % turnedWidth), static_cast<INT>(choice % turnedHeight),
                  static_cast<INT>(turnedWidth - choice % turnedWidth),
                  static_cast<INT>(turnedHeight - choice % turnedHeight));
  BitmapData locked;
  Check(GdipBitmapLockBits(bitmap, &part, ImageLockModeRead, PixelFormat32bppARGB, &locked) == Ok,
        "partial lock failed");
  const auto* first = static_cast<const std::uint8_t*>(locked.Scan0);
  const std::uint8_t* last = first + static_cast<std::ptrdiff_t>(locked.Height - 1) * locked.Stride;
  Check(PixelAt(first, 0) ==
            PixelAt(scan0 + static_cast<std::ptrdiff_t>(part.Y) * whole.Stride, static_cast<std::uint32_t>(part.X)),
        "a partial lock does not start at its rectangle");
  volatile std::uint32_t corner = PixelAt(last, locked.Width - 1);  // the sanitizers check it is there
  (void)corner;
  Check(GdipBitmapUnlockBits(bitmap, &locked) == Ok, "unlock failed");
  Check(GdipDisposeImage(bitmap) == Ok, "dispose failed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A folder of its own, as the program's current directory: the loader reads
  // the picture by its relative name.
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != 0 ? temporary : "/tmp") + "/load_fuzzer.XXXXXX";
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make a folder");
  folder = pattern;
  Check(chdir(folder.c_str()) == 0, "cannot enter the folder");
  std::atexit(RemoveFolder);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  Check(Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok, "GDI+ did not start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the layer makes of these bytes when they are held in memory; only
  // its digest is kept through the load, unless it is small enough to turn.
  picture::Picture decoded;
  const bool decodes = picture::Decode({data, size}, decoded) == picture::Result::kOk;
  const std::uint32_t width = decoded.width();
  const std::uint32_t height = decoded.height();
  const std::uint64_t expected = decodes ? BottomRowFirst(decoded) : 0;
  const bool small = decodes && std::uint64_t{width} * height <= (1u << 20);
  if (!small) decoded.Clear();

  SavePicture(data, size);
  fake::Reset();
  fake::state.script.keepUploaded = false;
  bool loaded = false;
  try {
    loaded = LoadTexture();
  } catch (const std::bad_alloc&) {
    Fail("out of memory");  // the sanitizers' allocator reports before this
  }

  Check(loaded == decodes, loaded ? "loaded a file the layer does not decode" : "did not load a decodable file");
  if (loaded) {
    Check(appState.texture == fake::kTextureName, "no texture recorded");
    Check(appState.imageWidth == static_cast<int>(width) && appState.imageHeight == static_cast<int>(height),
          "the recorded size is not the picture's");
    const std::string mipmaps =
        "gluBuild2DMipmaps(0xde1, 4, " + std::to_string(width) + ", " + std::to_string(height) + ", 0x80e1, 0x1401)";
    Check(fake::Calls({"gluBuild2DMipmaps"}) == std::vector<std::string>{mipmaps},
          "GLU was not called once with the picture's size and format");
    Check(fake::state.uploadedBytes == std::size_t{width} * height * 4, "GLU read another size");
    Check(fake::state.uploadedDigest == expected, "GLU was not given the picture's rows, bottom first");
  } else {
    Check(fake::Calls({"glGenTextures", "glBindTexture", "glTexParameteri", "gluBuild2DMipmaps"}).empty(),
          "OpenGL was called for a picture that did not load");
    Check(appState.texture == 0 && appState.imageWidth == 0 && appState.imageHeight == 0,
          "a failed load changed the program's state");
  }
  if (small) CheckTurned(decoded, size > 0 ? data[size - 1] : 0);
  return 0;
}
