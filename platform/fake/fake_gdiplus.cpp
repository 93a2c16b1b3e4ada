// The recording fake's GDI+: a bitmap is the scripted picture, "decoded" from
// any file name; the lock lays its rows out as the script asks. Also the
// allocation failures that the out-of-memory tests script, through the
// program's operator new.
//
// Left out: every other pixel format, rotation or flip but RotateNoneFlipY,
// and every GDI+ call the program does not make.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fake/fake.h"
#include "platform/fake/fake_log.h"

using fake::Handle;
using fake::Hex;
using fake::Log;
using fake::state;

namespace fake {

namespace {

// The bitmap behind a GpImage handle.
struct FakeImage {
  // A copy of the script's picture, so that flipping an image leaves the script as the test set
  // it.
  Picture picture;
  // Rows of the current lock, empty when there is none. The caller's Scan0 points into this
  // vector, so it stays usable only until the unlock or the disposal.
  std::vector<BYTE> locked;
};

// Undoes the cast in GdipCreateBitmapFromFile, the one place where these handles are made; a null
// handle stays null.
FakeImage* ImageOf(Gdiplus::GpImage* image) { return reinterpret_cast<FakeImage*>(image); }

// Allocation failures for the tests of out-of-memory paths.
void* Allocate(std::size_t size) {
  // A threshold of 0 turns the size test off. With 1000, a request for 999 bytes passes and one
  // for 1000 throws, but only after GdipCreateBitmapFromFile has set bitmapConstructed, so the
  // picture's own copy is not refused.
  const bool tooLarge =
      state.bitmapConstructed && state.script.failAllocationsFrom != 0 && size >= state.script.failAllocationsFrom;
  if (state.failNextAllocation || tooLarge) {
    // Cleared before the throw, so this failure strikes once; the size threshold keeps striking.
    state.failNextAllocation = false;
    throw std::bad_alloc();
  }
  // malloc(0) may answer null, which would look like exhausted memory, while operator new must
  // return a real pointer even for size 0.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

}  // namespace fake

// Replaces the global operator for the whole program, so the growth of standard strings and
// vectors passes through Allocate too.
void* operator new(std::size_t size) { return fake::Allocate(size); }
void* operator new[](std::size_t size) { return fake::Allocate(size); }
// Memory from Allocate comes from malloc, so each form of delete must end in free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace Gdiplus {

extern "C" {

Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  Log("GdiplusStartup(version " + std::to_string(input->GdiplusVersion) + ", callback " +
      Handle(reinterpret_cast<const void*>(input->DebugEventCallback)) + ", suppress thread " +
      std::to_string(input->SuppressBackgroundThread) + ", suppress codecs " +
      std::to_string(input->SuppressExternalCodecs) + ", output " + Handle(output) + ")");
  *token = fake::kGdiplusToken;
  return Ok;
}

void WINAPI GdiplusShutdown(ULONG_PTR token) { Log("GdiplusShutdown(" + Hex(token) + ")"); }

void* WINAPI GdipAlloc(std::size_t size) {
  Log("GdipAlloc()");
  (void)size;
  // Calls malloc directly, so the failures scripted for operator new do not apply here;
  // gdipAllocFails alone scripts this one.
  return state.script.gdipAllocFails ? nullptr : std::malloc(size);
}

void WINAPI GdipFree(void* memory) {
  Log("GdipFree()");
  std::free(memory);
}

Status WINAPI GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap) {
  std::string name;
  for (const WCHAR* c = fileName; *c != 0; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
  // Reads the caller's handle before anything is stored in it, so the caller must have initialised
  // it; a value other than null shows in the log line.
  Log("GdipCreateBitmapFromFile(\"" + name + "\"" + (*bitmap == nullptr ? "" : ", handle not preset") + ")");
  Status status = InvalidParameter;  // what Windows answers for a missing file
  // Without a scripted picture the caller's handle is left untouched.
  if (state.script.picture) {
    *bitmap = reinterpret_cast<GpBitmap*>(new fake::FakeImage{*state.script.picture, {}});
    status = Ok;
  }
  // Set only after the name, the log line and the image have been allocated, since any of them
  // would use up the single failure.
  if (state.script.failAllocationAfterBitmap) state.failNextAllocation = true;
  state.bitmapConstructed = true;
  return status;
}

Status WINAPI GdipDisposeImage(GpImage* image) {
  Log("GdipDisposeImage(" + std::string(image == nullptr ? "null" : "image") + ")");
  delete fake::ImageOf(image);
  return image == nullptr ? InvalidParameter : Ok;
}

Status WINAPI GdipImageRotateFlip(GpImage* image, RotateFlipType type) {
  Log("GdipImageRotateFlip(" + std::to_string(type) + ")");
  if (image == nullptr) return InvalidParameter;
  if (type != RotateNoneFlipY) return NotImplemented;
  fake::Picture& picture = fake::ImageOf(image)->picture;
  // A 2 x 2 picture needs 16 bytes. One that only claims its size has none and is refused here,
  // before the swaps could run past its pixels.
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
    return OutOfMemory;
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
  // Works inwards from both ends: with 5 rows it swaps 0 with 4 and 1 with 3, and row 2 stays.
  for (int top = 0, bottom = picture.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * rowBytes),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top + 1) * rowBytes),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(bottom) * rowBytes));
  }
  return Ok;
}

Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  Log("GdipGetImageWidth(" + std::string(*width == 0 ? "" : "not preset") + ")");
  // The answer comes from the size field and not from the pixels, so a picture that only claims a
  // size still reports it.
  if (image == nullptr) return InvalidParameter;
  *width = static_cast<UINT>(fake::ImageOf(image)->picture.width);
  return Ok;
}

Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
  Log("GdipGetImageHeight(" + std::string(*height == 0 ? "" : "not preset") + ")");
  if (image == nullptr) return InvalidParameter;
  *height = static_cast<UINT>(fake::ImageOf(image)->picture.height);
  return Ok;
}

Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                 BitmapData* lockedData) {
  // The rectangle is only logged: the lock below covers the whole picture whatever it asks for.
  Log("GdipBitmapLockBits(" + std::to_string(rect->X) + ", " + std::to_string(rect->Y) + ", " +
      std::to_string(rect->Width) + ", " + std::to_string(rect->Height) + ", " + std::to_string(flags) + ", " +
      Hex(static_cast<UINT>(format)) + ")");
  if (bitmap == nullptr) return InvalidParameter;
  if (state.script.lockFails) return Win32Error;

  fake::FakeImage& image = *fake::ImageOf(bitmap);
  const fake::Picture& picture = image.picture;
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
    return OutOfMemory;
  const int rowBytes = picture.width * 4;
  // A padded row of 10 pixels takes 40 + 12 = 52 bytes.
  const int stride = state.script.stride == fake::Stride::Padded ? rowBytes + 12 : rowBytes;
  image.locked.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(picture.height), 0xEE);
  for (int row = 0; row < picture.height; ++row) {
    // Bottom-up rows: picture row 0 lies at the end of the memory.
    const int memoryRow = state.script.stride == fake::Stride::BottomUp ? picture.height - 1 - row : row;
    // Copies the pixels alone, so the 12 extra bytes of a padded row keep their 0xEE.
    std::memcpy(image.locked.data() + static_cast<std::ptrdiff_t>(memoryRow) * stride,
                picture.pixels.data() + static_cast<std::ptrdiff_t>(row) * rowBytes,
                static_cast<std::size_t>(rowBytes));
  }
  lockedData->Width = static_cast<UINT>(picture.width);
  lockedData->Height = static_cast<UINT>(picture.height);
  // Echoes the requested format; the bytes stay in the picture's B, G, R, A order.
  lockedData->PixelFormat = format;
  if (state.script.stride == fake::Stride::BottomUp) {
    lockedData->Stride = -stride;
    // Scan0 addresses picture row 0, the last row in memory. For 2 x 3 pixels the stride is -8 and
    // Scan0 lies at byte 16, so row 2 is found at 16 - 2 * 8 = 0.
    lockedData->Scan0 = image.locked.data() + static_cast<std::ptrdiff_t>(picture.height - 1) * stride;
  } else {
    lockedData->Stride = stride;
    lockedData->Scan0 = image.locked.data();
  }
  return Ok;
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  // Must be worked out before the rows are cleared below; a second unlock then logs "no lock".
  const bool same = bitmap != nullptr && !fake::ImageOf(bitmap)->locked.empty() && lockedData->Scan0 != nullptr;
  Log("GdipBitmapUnlockBits(" + std::string(same ? "the lock" : "no lock") + ")");
  if (bitmap == nullptr) return InvalidParameter;
  fake::ImageOf(bitmap)->locked.clear();
  return Ok;
}

}  // extern "C"

}  // namespace Gdiplus
