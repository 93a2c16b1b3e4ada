// Device contexts, pixel formats and WGL of the Linux layer, over the back
// end's OpenGL (GLX on X11, SDL's EGL on Wayland): GetDC / ReleaseDC (one
// device context a window, as with CS_OWNDC), ChoosePixelFormat /
// SetPixelFormat (one format, index 1), wglCreateContext / wglMakeCurrent /
// wglDeleteContext, SwapBuffers, and GetVersionExA (Windows 6.2, build 9200).
// Each failure notes its cause for standard error; the pixel format, the
// caught X errors and the contexts' lives: docs/linux-layer.md.
//
// Left out: DescribePixelFormat, layered and overlay planes, swap intervals,
// sharing of display lists.
#include <cstring>
#include <map>

#include "platform/linux/failure_reason.h"
#include "platform/linux/layer.h"

namespace layer {
namespace {

constexpr int kOnlyFormat = 1;
constexpr DWORD kSupportedFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SUPPORT_COMPOSITION;

using Context = State::Context;

auto& contexts = state.contexts;
int& nextContextId = state.nextContextId;

// The device context of a window is the window's own id.
Window* WindowOfDc(HDC deviceContext) {
  return FindAnyWindow(static_cast<int>(reinterpret_cast<LONG_PTR>(deviceContext)));
}

// The cause of a failed call, for standard error: what the driver said,
// and the error the display reported with it.
void NoteDriverFailure(const std::string& said, const std::string& caught) {
  std::string reason = !said.empty() ? said : !caught.empty() ? caught : "failed";
  if (!said.empty() && !caught.empty()) reason += ": " + caught;
  NoteFailureReason("OpenGL: " + reason);
}

void Delete(std::map<int, Context>::iterator found) {
  {
    GlCalls calls;
    CurrentBackend().deleteContext(found->second.native);
  }
  Window* window = FindAnyWindow(found->second.windowId);
  contexts.erase(found);
  if (window != nullptr) {
    --window->contexts;
    ReleaseNativeWindowIfUnused(*window);
  }
}

bool ReleaseCurrent() {
  GlCalls calls;
  std::string error;
  const bool released = CurrentBackend().makeCurrent(nullptr, nullptr, error);
  return calls.Finish().empty() && released;
}

}  // namespace

void DeleteAllContexts() {
  if (state.videoStarted) ReleaseCurrent();
  while (!contexts.empty()) Delete(contexts.begin());
}

}  // namespace layer

using namespace layer;

extern "C" {

HDC WINAPI GetDC(HWND handle) {
  Window* window = FindWindow(handle);
  if (window == nullptr) return nullptr;
  return reinterpret_cast<HDC>(static_cast<LONG_PTR>(window->id));
}

int WINAPI ReleaseDC(HWND handle, HDC deviceContext) {
  // A window's own device context is never given back; the call only checks
  // that the two belong together.
  Window* window = FindWindow(handle);
  return window != nullptr && WindowOfDc(deviceContext) == window ? 1 : 0;
}

int WINAPI ChoosePixelFormat(HDC deviceContext, const PIXELFORMATDESCRIPTOR* request) {
  Window* window = WindowOfDc(deviceContext);
  if (window == nullptr || window->destroyed || request == nullptr) return 0;
  if (!window->noOpenGl.empty()) return 0;
  if (request->iPixelType != PFD_TYPE_RGBA) return 0;
  if ((request->dwFlags & ~kSupportedFlags) != 0) return 0;
  return kOnlyFormat;
}

BOOL WINAPI SetPixelFormat(HDC deviceContext, int format, const PIXELFORMATDESCRIPTOR* /*request*/) {
  Window* window = WindowOfDc(deviceContext);
  if (window == nullptr || window->destroyed) return FALSE;
  if (!window->noOpenGl.empty()) {
    NoteFailureReason("OpenGL: no pixel format on this display: " + window->noOpenGl);
    return FALSE;
  }
  if (format != kOnlyFormat) return FALSE;
  if (window->pixelFormat != 0 && window->pixelFormat != format) return FALSE;
  window->pixelFormat = format;
  return TRUE;
}

BOOL WINAPI SwapBuffers(HDC deviceContext) {
  Window* window = WindowOfDc(deviceContext);
  if (window == nullptr || window->destroyed || window->pixelFormat == 0) return FALSE;
  CurrentBackend().swapBuffers(*window);
  return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC deviceContext) {
  Window* window = WindowOfDc(deviceContext);
  if (window == nullptr || window->destroyed || window->pixelFormat == 0) return nullptr;
  GlCalls calls;
  std::string said;
  void* created = CurrentBackend().createContext(*window, said);
  const std::string caught = calls.Finish();
  if (created == nullptr || !caught.empty()) {
    // A context the display reported an error about is not one to use.
    NoteDriverFailure(!said.empty() || caught.empty() ? said : "Could not create GL context", caught);
    if (created != nullptr) {
      GlCalls deleting;
      CurrentBackend().deleteContext(created);
    }
    return nullptr;
  }
  const int id = nextContextId++;
  contexts[id] = Context{created, window->id};
  ++window->contexts;
  return reinterpret_cast<HGLRC>(static_cast<LONG_PTR>(id));
}

BOOL WINAPI wglMakeCurrent(HDC deviceContext, HGLRC renderContext) {
  if (renderContext == nullptr) {
    if (!state.videoStarted) return TRUE;
    return ReleaseCurrent() ? TRUE : FALSE;
  }
  const auto found = contexts.find(static_cast<int>(reinterpret_cast<LONG_PTR>(renderContext)));
  Window* window = WindowOfDc(deviceContext);
  if (found == contexts.end() || window == nullptr || window->destroyed) return FALSE;
  if (found->second.windowId != window->id) return FALSE;
  GlCalls calls;
  std::string said;
  const bool made = CurrentBackend().makeCurrent(window, found->second.native, said);
  const std::string caught = calls.Finish();
  if (made && caught.empty()) return TRUE;
  NoteDriverFailure(made ? std::string() : said, caught);
  return FALSE;
}

BOOL WINAPI wglDeleteContext(HGLRC renderContext) {
  const auto found = contexts.find(static_cast<int>(reinterpret_cast<LONG_PTR>(renderContext)));
  if (found == contexts.end()) return FALSE;
  if (CurrentBackend().currentContext() == found->second.native) ReleaseCurrent();
  Delete(found);
  return TRUE;
}

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* versionInfo) {
  if (versionInfo == nullptr || versionInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
  versionInfo->dwMajorVersion = 6;
  versionInfo->dwMinorVersion = 2;
  versionInfo->dwBuildNumber = 9200;
  versionInfo->dwPlatformId = 2;
  std::memset(versionInfo->szCSDVersion, 0, sizeof(versionInfo->szCSDVersion));
  return TRUE;
}

}  // extern "C"
