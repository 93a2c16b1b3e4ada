// A recording fake of every platform call the program makes: the Windows
// user-interface, device-context, pixel-format and WGL calls, GDI+, OpenGL and
// GLU. Each call appends one line to the log, naming its arguments, and
// answers from the script. Unit tests set the script, run program code, and
// read the log back.
//
// The fake has one window, one device context and one rendering context, with
// fixed handle values that the log prints by name ("window", "dc", "rc").
// It models only what the tests need: messages sent inside a call are taken
// from the script, the window's frame is a fixed inset, and a bitmap is a
// scripted picture in memory.
//
// The calls come in three files, so that a program can take the fake's
// OpenGL without its GDI+: fake.cpp (the log, windows, messages, device
// contexts, WGL), fake_gl.cpp (OpenGL and GLU) and fake_gdiplus.cpp (GDI+, and
// the allocation failures the out-of-memory tests script).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

inline const HWND kWindow = reinterpret_cast<HWND>(0x1000);
inline const HDC kDeviceContext = reinterpret_cast<HDC>(0x2000);
inline const HGLRC kRenderContext = reinterpret_cast<HGLRC>(0x3000);
inline const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x400000);
inline const HICON kIcon = reinterpret_cast<HICON>(0x5001);
inline const HCURSOR kCursor = reinterpret_cast<HCURSOR>(0x5002);
inline const HWND kOtherWindow = reinterpret_cast<HWND>(0x1100);  // logged as "other"
constexpr ULONG_PTR kGdiplusToken = 0x6D1;
constexpr GLuint kTextureName = 7;
constexpr LRESULT kDefaultResult = 0x5150;  // what DefWindowProcA answers

struct Message {
  UINT message;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

inline LPARAM SizeParam(int width, int height) { return static_cast<LPARAM>((height << 16) | (width & 0xFFFF)); }

// How the lock lays out the picture's rows in memory.
enum class Stride {
  Packed,    // 4 x width bytes a row, top row first
  Padded,    // wider rows, the padding filled with 0xEE
  BottomUp,  // negative stride: rows run backwards in memory
};

// A decoded picture: rows top to bottom, 4 bytes a pixel in B, G, R, A order.
// A picture with no pixels but a size stands for a file whose header claims
// that size; it must never be flipped or locked.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<BYTE> pixels;
};

struct Script {
  int screenWidth = 1366;
  int screenHeight = 768;
  RECT frame{3, 26, 3, 3};  // inset of the drawing area inside the outer window

  bool registerClassFails = false;
  bool createWindowFails = false;
  bool getDCFails = false;
  bool getVersionFails = false;
  DWORD majorVersion = 6;
  DWORD minorVersion = 1;
  int choosePixelFormatResult = 1;
  bool setPixelFormatFails = false;
  bool createContextFails = false;
  bool makeCurrentFails = false;

  // Messages the window procedure receives inside a call, in order: under the
  // call's name for every call of that name, or under "Name#n" for its n-th
  // call only (counted from 1).
  std::map<std::string, std::vector<Message>> sentDuring;

  // GetWindowLongA, SetWindowLongA, GetWindowRect and SetWindowPos fail
  // (answer 0) and change nothing.
  bool windowCallsFail = false;

  // Each time the program waits (WaitMessage) or presents a frame
  // (SwapBuffers), the next batch is queued. When none is left, WM_QUIT with
  // kOverrunExitCode ends the loop and `overran` is set.
  std::deque<std::vector<Message>> arrivals;

  // GDI+: the picture "decoded" from the file; none means a bitmap without an image.
  std::optional<Picture> picture;
  bool gdipAllocFails = false;
  bool lockFails = false;
  Stride stride = Stride::Packed;
  // The allocation right after the bitmap's construction throws std::bad_alloc.
  bool failAllocationAfterBitmap = false;
  // Once the bitmap has been constructed, every allocation of at least this
  // many bytes throws std::bad_alloc.
  std::size_t failAllocationsFrom = 0;

  // gluBuild2DMipmaps keeps a copy of the pixels it reads in `uploaded`;
  // without it only their count and digest are kept (for pictures too large
  // to hold twice).
  bool keepUploaded = true;
};

constexpr WPARAM kOverrunExitCode = 0xBAD;

struct State {
  Script script;
  std::vector<std::string> log;
  std::deque<MSG> queue;
  WNDPROC windowProc = nullptr;
  bool overran = false;
  RECT windowRect{};  // outer rectangle of the window
  LONG style = 0;
  LONG exStyle = 0;
  // What gluBuild2DMipmaps read: every byte of the image it was told of, as
  // the pixel-store state (the default one: rows aligned to 4 bytes) lays it
  // out.
  std::vector<BYTE> uploaded;  // a copy, when the script keeps one
  std::size_t uploadedBytes = 0;
  std::uint64_t uploadedDigest = 0;
  std::map<std::string, int> callCounts;
  std::optional<WNDCLASSEXA> registeredClass;
  bool failNextAllocation = false;  // set by the bitmap's construction when scripted
  bool bitmapConstructed = false;
};

extern State state;

// Forgets every call, message and setting, and clears the program's AppState.
void Reset();

// The log lines whose call name is one of `names`, in order.
std::vector<std::string> Calls(std::initializer_list<const char*> names);

// Queues a message as if the system had posted it to the main window.
void Post(const Message& message);

// An order-sensitive digest of a byte stream: the same bytes give the same
// value however they are split between calls to Add.
class Digest {
 public:
  void Add(const BYTE* bytes, std::size_t count);
  std::uint64_t Value() const;

 private:
  std::uint64_t hash_ = 0x6A09E667F3BCC908;
  std::uint64_t pending_ = 0;  // bytes not yet folded in, lowest first
  unsigned pendingCount_ = 0;
  std::uint64_t total_ = 0;
};

// Builds a picture whose every pixel is `pixel(x, y)`, y counted from the top.
template <typename Pixel>
Picture MakePicture(int width, int height, Pixel pixel) {
  Picture picture{width, height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::array<BYTE, 4> bgra = pixel(x, y);
      picture.pixels.insert(picture.pixels.end(), bgra.begin(), bgra.end());
    }
  }
  return picture;
}

}  // namespace fake
