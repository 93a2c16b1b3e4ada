// The recording fake's log and its window, message, device-context, WGL and
// system calls. Every entry point logs itself first, then answers from
// fake::state.script.
#include "platform/fake/fake.h"

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "platform/fake/fake_log.h"

namespace fake {

// Plays the operating system for the program's window and message loop, keeping its state in this
// one object. RegisterClassExA stores the window procedure; from then on Send calls it directly
// for messages scripted inside a call, while Post, PostMessageA and Arrive fill the queue that
// PeekMessageA empties and DispatchMessageA delivers. WaitMessage and SwapBuffers do not block:
// each moves one scripted batch into the queue, or a quit message once the script has run out, so
// a loop that heeds WM_QUIT ends. Set the script after Reset, which wipes it together with the log
// and the procedure.
State state;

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
  // A handle that is none of the fixed ones prints as its raw pointer value, so the text depends
  // on the platform's %p.
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

std::string Hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

// Nine significant digits are enough to tell any two floats apart: 0.5 logs as 0.5, and the float
// nearest 0.1 as 0.100000001.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string Text(LPCSTR text) {
  if (text == nullptr) return "null";
  // Windows passes resource numbers in place of string pointers, so the value is tested before it
  // is read as text. A name of 32512 logs as #32512; reading it as a string would touch an invalid
  // address.
  const auto value = reinterpret_cast<ULONG_PTR>(text);
  if (value < 0x10000) return "#" + std::to_string(value);  // a resource number
  return "\"" + std::string(text) + "\"";
}

void Log(std::string line) { state.log.push_back(std::move(line)); }

namespace {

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

// lParam is signed. Going through ULONG_PTR keeps a negative value at pointer width, so -1 logs as
// 0xffffffff in a 32-bit build.
std::string Describe(UINT message, WPARAM wParam, LPARAM lParam) {
  return MessageName(message) + ", " + Hex(wParam) + ", " + Hex(static_cast<ULONG_PTR>(lParam));
}

// Delivers the messages scripted for a call straight to the window procedure, bypassing the queue,
// before the call returns. On the second ShowWindow, those under "ShowWindow" come first, then
// those under "ShowWindow#2".
void Send(const char* call) {
  // The count rises even when no procedure is registered, so "#n" numbers every Send for that
  // call. It is copied here because the procedure may make the same call again and raise the
  // stored count.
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

// Takes one batch per call, whether or not earlier messages are still queued. An empty batch
// stands for a wait or frame in which nothing arrives, which differs from having no batch left.
void Arrive() {
  if (state.script.arrivals.empty()) {
    state.overran = true;
    // The distinct exit code lets a test tell this forced end from a quit the program asked for.
    state.queue.push_back(MSG{nullptr, WM_QUIT, kOverrunExitCode, 0, 0, {}});
    return;
  }
  for (const Message& message : state.script.arrivals.front()) Post(message);
  state.script.arrivals.pop_front();
}

}  // namespace

void Reset() {
  // Assigning a fresh State also restores the script's defaults, such as the 1366 x 768 screen,
  // and forgets the call counts, so "#1" means the first call again.
  state = State{};
  appState = AppState{};
}

std::vector<std::string> Calls(std::initializer_list<const char*> names) {
  std::vector<std::string> calls;
  for (const std::string& line : state.log) {
    // Comparing the whole text before the parenthesis keeps a name from matching a longer one that
    // starts with it. A line without a parenthesis is compared in full.
    const std::string name = line.substr(0, line.find('('));
    for (const char* wanted : names) {
      if (name == wanted) calls.push_back(line);
    }
  }
  return calls;
}

void Post(const Message& message) {
  // The window handle must not be null here, since DispatchMessageA drops messages that have none.
  // Nothing is logged, because this is not a call by the program.
  state.queue.push_back(MSG{kWindow, message.message, message.wParam, message.lParam, 0, {}});
}

}  // namespace fake

using fake::Handle;
using fake::Hex;
using fake::Log;
using fake::state;

namespace {
// Turns a pixel format request into log text. The named fields are cleared in a copy and the rest
// compared with zero bytes, so setting cStencilBits, for instance, adds ", others set" to the
// line.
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
  // Every later delivery goes through this pointer. A scripted failure returns before it is
  // stored, so Send then only counts calls.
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
  // Style and rectangle are recorded before Send, so a procedure that queries the window during
  // creation sees its real values. The caller has not yet received the handle at that point.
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
  // Position and size become corners: x 10, y 20, width 300, height 200 give {10, 20, 310, 220}.
  // This is stored first, so messages sent during the move see the new rectangle.
  state.windowRect = RECT{x, y, x + width, y + height};
  fake::Send("MoveWindow");
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  Log("SetWindowPos(" + Handle(window) + ", " + Handle(insertAfter) + ", " + std::to_string(x) + ", " +
      std::to_string(y) + ", " + std::to_string(width) + ", " + std::to_string(height) + ", " + Hex(flags) + ")");
  if (state.script.windowCallsFail) return FALSE;
  // The rectangle changes only when both position and size apply; with either SWP_NOMOVE or
  // SWP_NOSIZE it stays as it was. The messages are sent in both cases.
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
  // The drawing area is the outer size less the frame, with its origin at 0, 0. With the default
  // frame {3, 26, 3, 3}, an outer 806 x 629 gives 800 x 600.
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
  // The cast to DWORD stops sign extension: a style with the top bit set logs as 0x80000000, not
  // 0xffffffff80000000.
  Log("SetWindowLongA(" + Handle(window) + ", " + std::to_string(index) + ", " + Hex(static_cast<DWORD>(value)) + ")");
  // Messages go out before the failure check and before the old value is read, so a style change
  // made by the procedure shows up in the value returned.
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
  // The inverse of GetClientRect: {0, 0, 800, 600} grows to {-3, -26, 803, 603} with the default
  // frame, which is 806 x 629 outside. Style, menu and extended style are logged but do not alter
  // the result.
  const RECT& frame = state.script.frame;
  rect->left -= frame.left;
  rect->top -= frame.top;
  rect->right += frame.right;
  rect->bottom += frame.bottom;
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Log("DefWindowProcA(" + Handle(window) + ", " + fake::Describe(message, wParam, lParam) + ")");
  // The default handling of WM_CLOSE destroys the window, so WM_DESTROY reaches the procedure
  // before this call returns, nested inside its handling of WM_CLOSE.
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
  // Window and filter range are logged but select nothing: messages leave strictly in queue order.
  // On an empty queue *msg is left untouched.
  if (state.queue.empty()) return FALSE;
  *msg = state.queue.front();
  if (removeMessage == PM_REMOVE) state.queue.pop_front();
  return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  Log("TranslateMessage(" + fake::Describe(msg->message, msg->wParam, msg->lParam) + ")");
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
    // The character goes to the front, so it is read right after its key press and ahead of
    // anything already waiting, such as the matching WM_KEYUP. The key press must already have
    // been removed from the queue. Only Escape is translated.
    state.queue.push_front(MSG{msg->hwnd, WM_CHAR, 27, msg->lParam, 0, {}});
    return TRUE;
  }
  return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  Log("DispatchMessageA(" + fake::Describe(msg->message, msg->wParam, msg->lParam) + ")");
  // A quit message has no window and ends here, as does any message that arrives before a class is
  // registered.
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
  // Queued behind whatever is already waiting, so those messages are still read before the loop
  // sees WM_QUIT.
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
  // Format 0 is refused as well, so a script with choosePixelFormatResult = 0 makes the failure
  // appear here, in the call after ChoosePixelFormat.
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
  // The scripted failure applies only to binding a context. Unbinding with a null context
  // succeeds, so clean-up after a failed start can run to its end.
  return renderContext != nullptr && state.script.makeCurrentFails ? FALSE : TRUE;
}

BOOL WINAPI wglDeleteContext(HGLRC renderContext) {
  Log("wglDeleteContext(" + Handle(renderContext) + ")");
  return TRUE;
}

// ---- System ---------------------------------------------------------------

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* versionInfo) {
  // A zeroed structure with the caller's own size field is what a properly prepared argument looks
  // like. Any other non-zero byte is logged as ", not cleared"; the comparison must come before
  // the version fields are filled in.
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

}  // extern "C"
