// The recording fake's calls. Every entry point logs itself first, then
// answers from fake::state.script.
#include "platform/fake/fake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/app_state.h"

namespace fake {

State state;

namespace {

std::string Handle(const void* handle) {
  if (handle == nullptr) return "null";
  if (handle == kWindow) return "window";
  if (handle == kDeviceContext) return "dc";
  if (handle == kRenderContext) return "rc";
  if (handle == kInstance) return "instance";
  if (handle == kIcon) return "icon";
  if (handle == kCursor) return "cursor";
  if (handle == kOtherWindow) return "other";
  if (handle == HWND_TOPMOST) return "topmost";
  if (handle == HWND_NOTOPMOST) return "notopmost";
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

std::string Hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string Text(LPCSTR text) {
  if (text == nullptr) return "null";
  const auto value = reinterpret_cast<ULONG_PTR>(text);
  if (value < 0x10000) return "#" + std::to_string(value);  // a resource number
  return "\"" + std::string(text) + "\"";
}

std::string MessageName(UINT message) {
  switch (message) {
    case WM_DESTROY:
      return "WM_DESTROY";
    case WM_SIZE:
      return "WM_SIZE";
    case WM_ACTIVATE:
      return "WM_ACTIVATE";
    case WM_CLOSE:
      return "WM_CLOSE";
    case WM_QUIT:
      return "WM_QUIT";
    case WM_KEYDOWN:
      return "WM_KEYDOWN";
    case WM_KEYUP:
      return "WM_KEYUP";
    case WM_CHAR:
      return "WM_CHAR";
    case WM_SYSKEYDOWN:
      return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP:
      return "WM_SYSKEYUP";
    default:
      return Hex(message);
  }
}

std::string Describe(UINT message, WPARAM wParam, LPARAM lParam) {
  return MessageName(message) + ", " + Hex(wParam) + ", " + Hex(static_cast<ULONG_PTR>(lParam));
}

void Log(std::string line) { state.log.push_back(std::move(line)); }

void Send(const char* call) {
  const int count = ++state.callCounts[call];
  if (state.windowProc == nullptr) return;
  for (const std::string& key : {std::string(call), std::string(call) + "#" + std::to_string(count)}) {
    const auto sent = state.script.sentDuring.find(key);
    if (sent == state.script.sentDuring.end()) continue;
    for (const Message& message : sent->second) {
      state.windowProc(kWindow, message.message, message.wParam, message.lParam);
    }
  }
}

void Arrive() {
  if (state.script.arrivals.empty()) {
    state.overran = true;
    state.queue.push_back(MSG{nullptr, WM_QUIT, kOverrunExitCode, 0, 0, {}});
    return;
  }
  for (const Message& message : state.script.arrivals.front()) Post(message);
  state.script.arrivals.pop_front();
}

// The bitmap behind a GpImage handle.
struct FakeImage {
  Picture picture;
  std::vector<BYTE> locked;
};

FakeImage* ImageOf(Gdiplus::GpImage* image) { return reinterpret_cast<FakeImage*>(image); }

bool failNextAllocation = false;
bool bitmapConstructed = false;

}  // namespace

void Reset() {
  state = State{};
  appState = AppState{};
  failNextAllocation = false;
  bitmapConstructed = false;
}

std::vector<std::string> Calls(std::initializer_list<const char*> names) {
  std::vector<std::string> calls;
  for (const std::string& line : state.log) {
    const std::string name = line.substr(0, line.find('('));
    for (const char* wanted : names) {
      if (name == wanted) calls.push_back(line);
    }
  }
  return calls;
}

void Post(const Message& message) {
  state.queue.push_back(MSG{kWindow, message.message, message.wParam, message.lParam, 0, {}});
}

// Allocation failures for the tests of out-of-memory paths.
void* Allocate(std::size_t size) {
  const bool tooLarge =
      bitmapConstructed && state.script.failAllocationsFrom != 0 && size >= state.script.failAllocationsFrom;
  if (failNextAllocation || tooLarge) {
    failNextAllocation = false;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace fake

using fake::Handle;
using fake::Hex;
using fake::Log;
using fake::Number;
using fake::state;

void* operator new(std::size_t size) { return fake::Allocate(size); }
void* operator new[](std::size_t size) { return fake::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {
std::string DescribeRequest(const PIXELFORMATDESCRIPTOR& request) {
  // The fields the program sets, and whether any other field is non-zero.
  PIXELFORMATDESCRIPTOR others = request;
  others.nSize = others.nVersion = 0;
  others.dwFlags = 0;
  others.iPixelType = others.cColorBits = others.cDepthBits = others.iLayerType = 0;
  PIXELFORMATDESCRIPTOR zero;
  std::memset(&zero, 0, sizeof zero);
  return "size " + std::to_string(request.nSize) + ", version " + std::to_string(request.nVersion) + ", flags " +
         Hex(request.dwFlags) + ", type " + std::to_string(request.iPixelType) + ", colour " +
         std::to_string(request.cColorBits) + ", depth " + std::to_string(request.cDepthBits) + ", layer " +
         std::to_string(request.iLayerType) + (std::memcmp(&others, &zero, sizeof zero) == 0 ? "" : ", others set");
}
}  // namespace

extern "C" {

// ---- Window classes and windows -------------------------------------------

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
  Log("RegisterClassExA(" + fake::Text(windowClass->lpszClassName) + ")");
  if (state.script.registerClassFails) return 0;
  state.registeredClass = *windowClass;
  state.windowProc = windowClass->lpfnWndProc;
  return 0xC001;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  Log("UnregisterClassA(" + fake::Text(className) + ", " + Handle(instance) + ")");
  return TRUE;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  Log("LoadIconA(" + Handle(instance) + ", " + fake::Text(name) + ")");
  return fake::kIcon;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
  Log("LoadCursorA(" + Handle(instance) + ", " + fake::Text(name) + ")");
  return fake::kCursor;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  Log("CreateWindowExA(" + Hex(exStyle) + ", " + fake::Text(className) + ", " + fake::Text(windowName) + ", " +
      Hex(style) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ", " + Handle(parent) + ", " + Handle(menu) + ", " + Handle(instance) + ", " +
      Handle(param) + ")");
  if (state.script.createWindowFails) return nullptr;
  state.style = static_cast<LONG>(style);
  state.exStyle = static_cast<LONG>(exStyle);
  state.windowRect = RECT{x, y, x + width, y + height};
  fake::Send("CreateWindowExA");
  return fake::kWindow;
}

BOOL WINAPI ShowWindow(HWND window, int showCommand) {
  Log("ShowWindow(" + Handle(window) + ", " + std::to_string(showCommand) + ")");
  fake::Send("ShowWindow");
  return FALSE;
}

BOOL WINAPI UpdateWindow(HWND window) {
  Log("UpdateWindow(" + Handle(window) + ")");
  fake::Send("UpdateWindow");
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  Log("MoveWindow(" + Handle(window) + ", " + std::to_string(x) + ", " + std::to_string(y) + ", " +
      std::to_string(width) + ", " + std::to_string(height) + ", " + std::to_string(repaint) + ")");
  state.windowRect = RECT{x, y, x + width, y + height};
  fake::Send("MoveWindow");
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Log("SetWindowPos(" + Handle(window) + ", " + Handle(insertAfter) + ", " + std::to_string(x) + ", " +
      std::to_string(y) + ", " + std::to_string(width) + ", " + std::to_string(height) + ", " + Hex(flags) + ")");
  if (state.script.windowCallsFail) return FALSE;
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) == 0) state.windowRect = RECT{x, y, x + width, y + height};
  fake::Send("SetWindowPos");
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
  Log("GetWindowRect(" + Handle(window) + ")");
  if (state.script.windowCallsFail) return FALSE;
  *rect = state.windowRect;
  return TRUE;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
  Log("GetClientRect(" + Handle(window) + ")");
  const RECT& outer = state.windowRect;
  const RECT& frame = state.script.frame;
  *rect = RECT{0, 0, outer.right - outer.left - frame.left - frame.right,
               outer.bottom - outer.top - frame.top - frame.bottom};
  return TRUE;
}

LONG WINAPI GetWindowLongA(HWND window, int index) {
  Log("GetWindowLongA(" + Handle(window) + ", " + std::to_string(index) + ")");
  fake::Send("GetWindowLongA");
  if (state.script.windowCallsFail) return 0;
  return index == GWL_STYLE ? state.style : index == GWL_EXSTYLE ? state.exStyle : 0;
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value) {
  Log("SetWindowLongA(" + Handle(window) + ", " + std::to_string(index) + ", " + Hex(static_cast<DWORD>(value)) + ")");
  fake::Send("SetWindowLongA");
  if (state.script.windowCallsFail) return 0;
  LONG& slot = index == GWL_STYLE ? state.style : state.exStyle;
  const LONG previous = slot;
  slot = value;
  return previous;
}

int WINAPI GetSystemMetrics(int index) {
  Log("GetSystemMetrics(" + std::to_string(index) + ")");
  return index == SM_CXSCREEN ? state.script.screenWidth : index == SM_CYSCREEN ? state.script.screenHeight : 0;
}

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  Log("SetRect(" + std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " +
      std::to_string(bottom) + ")");
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  Log("AdjustWindowRectEx(" + std::to_string(rect->left) + ", " + std::to_string(rect->top) + ", " +
      std::to_string(rect->right) + ", " + std::to_string(rect->bottom) + ", " + Hex(style) + ", " +
      std::to_string(menu) + ", " + Hex(exStyle) + ")");
  const RECT& frame = state.script.frame;
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Log("DefWindowProcA(" + Handle(window) + ", " + fake::Describe(message, wParam, lParam) + ")");
  if (message == WM_CLOSE && state.windowProc != nullptr) state.windowProc(window, WM_DESTROY, 0, 0);
  return fake::kDefaultResult;
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  Log("MessageBoxA(" + Handle(owner) + ", " + fake::Text(text) + ", " + fake::Text(caption) + ", " + Hex(type) + ")");
  return 1;
}

// ---- Messages -------------------------------------------------------------

BOOL WINAPI PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  Log("PeekMessageA(" + Handle(window) + ", " + std::to_string(filterMin) + ", " + std::to_string(filterMax) + ", " +
      std::to_string(removeMessage) + ")");
  if (state.queue.empty()) return FALSE;
  *msg = state.queue.front();
  if (removeMessage == PM_REMOVE) state.queue.pop_front();
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  Log("TranslateMessage(" + fake::Describe(msg->message, msg->wParam, msg->lParam) + ")");
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    state.queue.push_front(MSG{msg->hwnd, WM_CHAR, 27, msg->lParam, 0, {}});
    return TRUE;
  }
  return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  Log("DispatchMessageA(" + fake::Describe(msg->message, msg->wParam, msg->lParam) + ")");
  if (msg->hwnd == nullptr || state.windowProc == nullptr) return 0;
  return state.windowProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WINAPI WaitMessage() {
  Log("WaitMessage()");
  fake::Arrive();
  return TRUE;
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Log("PostMessageA(" + Handle(window) + ", " + fake::Describe(message, wParam, lParam) + ")");
  state.queue.push_back(MSG{window, message, wParam, lParam, 0, {}});
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  Log("PostQuitMessage(" + std::to_string(exitCode) + ")");
  state.queue.push_back(MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, 0, {}});
}

// ---- Device contexts, pixel formats, WGL ----------------------------------

HDC WINAPI GetDC(HWND window) {
  Log("GetDC(" + Handle(window) + ")");
  return state.script.getDCFails ? nullptr : fake::kDeviceContext;
}

int WINAPI ReleaseDC(HWND window, HDC deviceContext) {
  Log("ReleaseDC(" + Handle(window) + ", " + Handle(deviceContext) + ")");
  return 1;
}

int WINAPI ChoosePixelFormat(HDC deviceContext, const PIXELFORMATDESCRIPTOR* request) {
  Log("ChoosePixelFormat(" + Handle(deviceContext) + ", " + DescribeRequest(*request) + ")");
  return state.script.choosePixelFormatResult;
}

BOOL WINAPI SetPixelFormat(HDC deviceContext, int format, const PIXELFORMATDESCRIPTOR* request) {
  Log("SetPixelFormat(" + Handle(deviceContext) + ", " + std::to_string(format) + ", " + DescribeRequest(*request) +
      ")");
  return state.script.setPixelFormatFails || format == 0 ? FALSE : TRUE;
}

BOOL WINAPI SwapBuffers(HDC deviceContext) {
  Log("SwapBuffers(" + Handle(deviceContext) + ")");
  fake::Arrive();
  return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC deviceContext) {
  Log("wglCreateContext(" + Handle(deviceContext) + ")");
  return state.script.createContextFails ? nullptr : fake::kRenderContext;
}

BOOL WINAPI wglMakeCurrent(HDC deviceContext, HGLRC renderContext) {
  Log("wglMakeCurrent(" + Handle(deviceContext) + ", " + Handle(renderContext) + ")");
  return renderContext != nullptr && state.script.makeCurrentFails ? FALSE : TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC renderContext) {
  Log("wglDeleteContext(" + Handle(renderContext) + ")");
  return TRUE;
}

// ---- System ---------------------------------------------------------------

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* versionInfo) {
  OSVERSIONINFOA zeroBeyondSize{};
  zeroBeyondSize.dwOSVersionInfoSize = versionInfo->dwOSVersionInfoSize;
  const bool cleared = std::memcmp(&zeroBeyondSize, versionInfo, sizeof zeroBeyondSize) == 0;
  Log("GetVersionExA(size " + std::to_string(versionInfo->dwOSVersionInfoSize) + (cleared ? "" : ", not cleared") +
      ")");
  if (state.script.getVersionFails) return FALSE;
  versionInfo->dwMajorVersion = state.script.majorVersion;
  versionInfo->dwMinorVersion = state.script.minorVersion;
  return TRUE;
}

// ---- OpenGL and GLU -------------------------------------------------------

void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  Log("glViewport(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ")");
}

void GLAPIENTRY glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
  Log("glClearColor(" + Number(red) + ", " + Number(green) + ", " + Number(blue) + ", " + Number(alpha) + ")");
}

void GLAPIENTRY glClear(GLbitfield mask) { Log("glClear(" + Hex(mask) + ")"); }
void GLAPIENTRY glMatrixMode(GLenum mode) { Log("glMatrixMode(" + Hex(mode) + ")"); }
void GLAPIENTRY glLoadIdentity() { Log("glLoadIdentity()"); }

void GLAPIENTRY gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) {
  Log("gluOrtho2D(" + Number(left) + ", " + Number(right) + ", " + Number(bottom) + ", " + Number(top) + ")");
}

void GLAPIENTRY glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  Log("glTranslatef(" + Number(x) + ", " + Number(y) + ", " + Number(z) + ")");
}

void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
  Log("glBindTexture(" + Hex(target) + ", " + std::to_string(texture) + ")");
}

void GLAPIENTRY glEnable(GLenum capability) { Log("glEnable(" + Hex(capability) + ")"); }
void GLAPIENTRY glBegin(GLenum mode) { Log("glBegin(" + Hex(mode) + ")"); }
void GLAPIENTRY glEnd() { Log("glEnd()"); }
void GLAPIENTRY glTexCoord2f(GLfloat s, GLfloat t) { Log("glTexCoord2f(" + Number(s) + ", " + Number(t) + ")"); }
void GLAPIENTRY glVertex2f(GLfloat x, GLfloat y) { Log("glVertex2f(" + Number(x) + ", " + Number(y) + ")"); }

void GLAPIENTRY glGenTextures(GLsizei count, GLuint* textures) {
  Log("glGenTextures(" + std::to_string(count) + (textures == &appState.texture ? ", &texture" : ", elsewhere") + ")");
  for (GLsizei i = 0; i < count; ++i) textures[i] = fake::kTextureName + static_cast<GLuint>(i);
}

void GLAPIENTRY glDeleteTextures(GLsizei count, const GLuint* textures) {
  Log("glDeleteTextures(" + std::to_string(count) + ", " + std::to_string(textures[0]) + ")");
}

void GLAPIENTRY glTexParameteri(GLenum target, GLenum name, GLint value) {
  Log("glTexParameteri(" + Hex(target) + ", " + Hex(name) + ", " + Hex(static_cast<GLuint>(value)) + ")");
}

GLint GLAPIENTRY gluBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format,
                                   GLenum type, const void* data) {
  Log("gluBuild2DMipmaps(" + Hex(target) + ", " + std::to_string(components) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ", " + Hex(format) + ", " + Hex(type) + ")");
  const auto* bytes = static_cast<const BYTE*>(data);
  state.uploaded.assign(bytes, bytes + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  return 0;
}

}  // extern "C"

// ---- GDI+ -------------------------------------------------------------------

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
  return state.script.gdipAllocFails ? nullptr : std::malloc(size);
}

void WINAPI GdipFree(void* memory) {
  Log("GdipFree()");
  std::free(memory);
}

Status WINAPI GdipCreateBitmapFromFile(const WCHAR* fileName, GpBitmap** bitmap) {
  std::string name;
  for (const WCHAR* c = fileName; *c != 0; ++c) name += *c < 0x80 ? static_cast<char>(*c) : '?';
  Log("GdipCreateBitmapFromFile(\"" + name + "\"" + (*bitmap == nullptr ? "" : ", handle not preset") + ")");
  Status status = Win32Error;
  if (state.script.picture) {
    *bitmap = reinterpret_cast<GpBitmap*>(new fake::FakeImage{*state.script.picture, {}});
    status = Ok;
  }
  if (state.script.failAllocationAfterBitmap) fake::failNextAllocation = true;
  fake::bitmapConstructed = true;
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
  if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
    return OutOfMemory;
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
  for (int top = 0, bottom = picture.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * rowBytes),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top + 1) * rowBytes),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(bottom) * rowBytes));
  }
  return Ok;
}

Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
  Log("GdipGetImageWidth(" + std::string(*width == 0 ? "" : "not preset") + ")");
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
  const int stride = state.script.stride == fake::Stride::Padded ? rowBytes + 12 : rowBytes;
  image.locked.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(picture.height), 0xEE);
  for (int row = 0; row < picture.height; ++row) {
    // Bottom-up rows: picture row 0 lies at the end of the memory.
    const int memoryRow = state.script.stride == fake::Stride::BottomUp ? picture.height - 1 - row : row;
    std::memcpy(image.locked.data() + static_cast<std::ptrdiff_t>(memoryRow) * stride,
                picture.pixels.data() + static_cast<std::ptrdiff_t>(row) * rowBytes,
                static_cast<std::size_t>(rowBytes));
  }
  lockedData->Width = static_cast<UINT>(picture.width);
  lockedData->Height = static_cast<UINT>(picture.height);
  lockedData->PixelFormat = format;
  if (state.script.stride == fake::Stride::BottomUp) {
    lockedData->Stride = -stride;
    lockedData->Scan0 = image.locked.data() + static_cast<std::ptrdiff_t>(picture.height - 1) * stride;
  } else {
    lockedData->Stride = stride;
    lockedData->Scan0 = image.locked.data();
  }
  return Ok;
}

Status WINAPI GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData) {
  const bool same = bitmap != nullptr && !fake::ImageOf(bitmap)->locked.empty() && lockedData->Scan0 != nullptr;
  Log("GdipBitmapUnlockBits(" + std::string(same ? "the lock" : "no lock") + ")");
  if (bitmap == nullptr) return InvalidParameter;
  fake::ImageOf(bitmap)->locked.clear();
  return Ok;
}

}  // extern "C"

}  // namespace Gdiplus
