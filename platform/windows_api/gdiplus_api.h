// The GDI+ subset the program uses, for builds that are not Windows.
//
// As on Windows, the wrapper classes are thin inline code over GDI+'s flat
// functions: every method calls one flat function and remembers a failing
// status in the object. The flat functions are served by the Linux layer or by
// the recording fake. Objects are allocated from GDI+'s own heap (GdipAlloc);
// a failed allocation yields a null pointer and runs no constructor.
//
// Left out: every class and method the program does not call (graphics,
// brushes, encoders, metadata, other constructors).
#pragma once

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
};

using PixelFormat = INT;
// A macro, as on Windows, so that it is usable without the namespace.
#define PixelFormat32bppARGB 0x0026200A

enum ImageLockMode {
  ImageLockModeRead = 1,
  ImageLockModeWrite = 2,
  ImageLockModeUserInputBuf = 4,
};

enum RotateFlipType {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
  RotateNoneFlipX = 4,
  Rotate90FlipX = 5,
  Rotate180FlipX = 6,
  Rotate270FlipX = 7,
  RotateNoneFlipY = Rotate180FlipX,
};

using DebugEventProc = void(WINAPI*)(int level, CHAR* message);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  DebugEventProc DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput;

class Rect {
 public:
  Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

class BitmapData {
 public:
  UINT Width = 0;
  UINT Height = 0;
  INT Stride = 0;
  INT PixelFormat = 0;
  void* Scan0 = nullptr;
  UINT_PTR Reserved = 0;
};

// Native objects, opaque to the program.
struct GpImage;
using GpBitmap = GpImage;

extern "C" {
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

void* WINAPI GdipAlloc(std::size_t size);
void WINAPI GdipFree(void* memory);
Status WINAPI GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap);
Status WINAPI GdipDisposeImage(GpImage* image);
Status WINAPI GdipImageRotateFlip(GpImage* image, RotateFlipType type);
Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
Status WINAPI GdipBitmapLockBits(GpBitmap* bitmap, const Rect* rect, UINT flags, PixelFormat format,
                                 BitmapData* lockedData);
Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData);
}

class GdiplusBase {
 public:
  static void* operator new(std::size_t size) noexcept { return GdipAlloc(size); }
  static void operator delete(void* memory) noexcept { GdipFree(memory); }
};

class Image : public GdiplusBase {
 public:
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() { GdipDisposeImage(nativeImage); }

  Status RotateFlip(RotateFlipType type) { return Remember(GdipImageRotateFlip(nativeImage, type)); }
  UINT GetWidth() {
    UINT width = 0;
    Remember(GdipGetImageWidth(nativeImage, &width));
    return width;
  }
  UINT GetHeight() {
    UINT height = 0;
    Remember(GdipGetImageHeight(nativeImage, &height));
    return height;
  }
  Status GetLastStatus() {
    Status last = lastResult;
    lastResult = Ok;
    return last;
  }

 protected:
  Image() = default;
  Status Remember(Status status) {
    if (status != Ok) lastResult = status;
    return status;
  }

  GpImage* nativeImage = nullptr;
  Status lastResult = Ok;
};

class Bitmap : public Image {
 public:
  explicit Bitmap(const WCHAR* fileName, BOOL useEmbeddedColorManagement = FALSE) {
    (void)useEmbeddedColorManagement;  // only the plain decoder exists here
    GpBitmap* bitmap = nullptr;
    lastResult = GdipCreateBitmapFromFile(fileName, &bitmap);
    nativeImage = bitmap;
  }

  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedData) {
    return Remember(GdipBitmapLockBits(nativeImage, rect, flags, format, lockedData));
  }
  Status UnlockBits(BitmapData* lockedData) { return Remember(GdipBitmapUnlockBits(nativeImage, lockedData)); }
};

}  // namespace Gdiplus
