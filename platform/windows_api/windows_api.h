// The Windows API as the program uses it, for builds that are not Windows.
//
// Declares exactly the types, constants, functions and the GDI+ wrapper subset
// that app/ and graphics/ call, with the values and record layouts the program
// depends on. The functions are served by the Linux layer (platform/linux/) or
// by the recording fake (platform/fake/), chosen when linking. OpenGL and GLU
// come from Mesa's own headers.
//
// Left out: everything the program does not call; Unicode ("W") variants;
// calling conventions (WINAPI and CALLBACK are empty off Windows).
#pragma once

#include <cstddef>
#include <cstdint>

#include <GL/gl.h>
#include <GL/glu.h>

#define WINAPI
#define CALLBACK

// ---- Basic types --------------------------------------------------------

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = int;
using UINT = unsigned int;
using UINT32 = std::uint32_t;
using CHAR = char;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;

// LONG is fixed at 32 bits because the native long is 64 bits on 64-bit Linux, and WCHAR is
// char16_t because wchar_t is 4 bytes there. Records such as RECT and the wide file names would
// otherwise change size.
static_assert(sizeof(LONG) == 4 && sizeof(WCHAR) == 2 && sizeof(BOOL) == 4);
// Message parameters can carry a pointer cast to an integer, so both types must be as wide as a
// pointer or the upper half would be lost.
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));

#define TRUE 1
#define FALSE 0

// Handles are distinct opaque pointer types, so one cannot be passed for another.
#define DECLARE_OPAQUE_HANDLE(name) \
  struct name##__;                  \
  using name = name##__*
// Expands to struct HWND__ and using HWND = HWND__*. The struct is only declared here, so a handle
// can be stored, compared and passed on, but code that sees just this header cannot look inside
// it.
DECLARE_OPAQUE_HANDLE(HWND);
DECLARE_OPAQUE_HANDLE(HDC);
DECLARE_OPAQUE_HANDLE(HGLRC);
DECLARE_OPAQUE_HANDLE(HINSTANCE);
DECLARE_OPAQUE_HANDLE(HICON);
DECLARE_OPAQUE_HANDLE(HMENU);
DECLARE_OPAQUE_HANDLE(HBRUSH);
#undef DECLARE_OPAQUE_HANDLE
using HCURSOR = HICON;

// ---- Records ------------------------------------------------------------

struct RECT {
  LONG left;
  LONG top;
  // The right and bottom edges lie just outside the rectangle, so the width is right - left: 10 to
  // 110 is 100 pixels.
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSEXA {
  // Set this to sizeof(WNDCLASSEXA) before registering; the Windows API tells the versions of the
  // record apart by it.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  // The key that ties the calls together: CreateWindowExA and UnregisterClassA name the class by
  // this string.
  LPCSTR lpszClassName;
  HICON hIconSm;
};

struct PIXELFORMATDESCRIPTOR {
  // Set this to sizeof(PIXELFORMATDESCRIPTOR), which is 40, before passing the record on.
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
};
// Two WORDs, one DWORD, twenty BYTEs and three DWORDs: 4 + 4 + 20 + 12 = 40, with no padding. A
// field added, dropped or widened breaks the build here.
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);

struct OSVERSIONINFOA {
  // The caller fills this in with the record's size before GetVersionExA; the other fields are
  // results.
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
// Five DWORDs and 128 characters: 20 + 128 = 148.
static_assert(sizeof(OSVERSIONINFOA) == 148);

// ---- Constants ----------------------------------------------------------

#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
// The pointer's value is the number itself, not an address, so it must never be read as a string.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
// The same number as IDI_APPLICATION without a clash: the function it is passed to, LoadCursorA or
// LoadIconA, decides which kind of resource is meant.
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// Takes the low 16 bits. For a WM_SIZE lParam of 0x02580320 this gives 0x0320, a width of 800.
#define LOWORD(value) (static_cast<WORD>(static_cast<ULONG_PTR>(value) & 0xFFFF))
// Takes the next 16 bits: 0x02580320 gives 0x0258, a height of 600. The cast to unsigned comes
// before the shift, and the result is unsigned too, so a packed -1 reads as 65535.
#define HIWORD(value) (static_cast<WORD>((static_cast<ULONG_PTR>(value) >> 16) & 0xFFFF))

// Messages
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_CLOSE = 0x0010;
// Belongs to no window, so DispatchMessageA brings it to no window procedure; the message loop
// itself has to look for it.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
// Comes from TranslateMessage, which derives it from a WM_KEYDOWN; a loop that leaves that call
// out receives no characters.
constexpr UINT WM_CHAR = 0x0102;
// Sent in place of WM_KEYDOWN while Alt is held, so a handler for the plain message misses those
// keys.
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;

// WM_ACTIVATE states
constexpr WPARAM WA_INACTIVE = 0;
// The state is in the low word of wParam and the high word tells whether the window is minimized,
// so compare LOWORD(wParam), not the whole value.
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// Virtual keys
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Class styles
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
// Gives each window of the class a device context of its own, which keeps its settings between
// calls to GetDC.
constexpr UINT CS_OWNDC = 0x0020;

// Window styles
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
// Windows expects this style and WS_CLIPCHILDREN on a window that OpenGL draws into.
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000u;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000u;
// Two bits, not one: test for it with (style & WS_CAPTION) == WS_CAPTION, since a nonzero result
// can come from one of them alone.
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_THICKFRAME = 0x00040000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100u;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
constexpr DWORD WS_EX_OVERLAPPEDWINDOW = WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;

// Window longs
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;

// SetWindowPos
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
// A marker for the insertAfter argument, not a window. It is a macro because reinterpret_cast is
// not allowed in a constexpr initializer.
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
// Needed after SetWindowLongA changes the frame styles; until then the window keeps its old frame
// measurements.
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;

// ShowWindow
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_MINIMIZE = 6;

// System metrics
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// PeekMessage
constexpr UINT PM_REMOVE = 0x0001;

// MessageBox
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_ICONERROR = 0x00000010u;

// Pixel formats
constexpr DWORD PFD_DOUBLEBUFFER = 0x00000001u;
constexpr DWORD PFD_DRAW_TO_WINDOW = 0x00000004u;
constexpr DWORD PFD_SUPPORT_OPENGL = 0x00000020u;
constexpr DWORD PFD_SUPPORT_COMPOSITION = 0x00008000u;
constexpr BYTE PFD_TYPE_RGBA = 0;
// This and PFD_TYPE_RGBA are 0, so a zeroed descriptor already asks for both.
constexpr BYTE PFD_MAIN_PLANE = 0;

// ---- Functions ----------------------------------------------------------

extern "C" {

// Window classes and windows
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
// The width and height include the frame. To get a given client size, pass the wanted rectangle
// through AdjustWindowRectEx first.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Returns whether the window was visible before, not whether the call succeeded.
BOOL WINAPI ShowWindow(HWND window, int showCommand);
BOOL WINAPI UpdateWindow(HWND window);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
// Client coordinates start at the window's own corner, so left and top come back as 0 and right
// and bottom are the size; GetWindowRect gives screen coordinates.
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
LONG WINAPI GetWindowLongA(HWND window, int index);
// Returns the previous value, so 0 can mean either a failure or a field that was 0.
LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom);
// Changes the rectangle in place; one that starts at 0, 0 usually ends up with a negative left and
// top.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Messages
BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL WINAPI TranslateMessage(const MSG* msg);
LRESULT WINAPI DispatchMessageA(const MSG* msg);
BOOL WINAPI WaitMessage();
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);

// Device contexts, pixel formats, WGL
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC deviceContext);
int WINAPI ChoosePixelFormat(HDC deviceContext, const PIXELFORMATDESCRIPTOR* request);
// The format must be set before wglCreateContext, and on Windows a window's format can be set just
// once.
BOOL WINAPI SetPixelFormat(HDC deviceContext, int format, const PIXELFORMATDESCRIPTOR* request);
BOOL WINAPI SwapBuffers(HDC deviceContext);
HGLRC WINAPI wglCreateContext(HDC deviceContext);
// OpenGL calls act on the context current in the calling thread. A null renderContext releases it,
// which belongs before wglDeleteContext.
BOOL WINAPI wglMakeCurrent(HDC deviceContext, HGLRC renderContext);
BOOL WINAPI wglDeleteContext(HGLRC renderContext);

// System
BOOL WINAPI GetVersionExA(OSVERSIONINFOA* versionInfo);

}  // extern "C"

// The program's entry, called by the platform's own start-up code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

#include "gdiplus_api.h"
