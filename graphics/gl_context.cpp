// The rendering context of the main window: creation and release.
#include <stdexcept>

#include "app/app_state.h"
#include "graphics/graphics.h"

// Gives the window in appState an OpenGL context through GDI and WGL. Each handle goes into
// appState as soon as it is obtained, before the check that may throw, so ReleaseGraphics can undo
// a set-up that stopped halfway. The window must exist first, and the pixel format has to be set
// before wglCreateContext, which takes its format from the device context.
void InitOpenGL() {
  appState.deviceContext = GetDC(appState.window);
  if (appState.deviceContext == nullptr) throw std::runtime_error("GetDC() failed.");

  PIXELFORMATDESCRIPTOR request{};
  request.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  request.nVersion = 1;
  request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  request.iPixelType = PFD_TYPE_RGBA;
  request.cColorBits = 24;
  request.cDepthBits = 16;
  request.iLayerType = PFD_MAIN_PLANE;

  OSVERSIONINFOA version{};
  // GetVersionExA fails unless the size field is filled in first.
  version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  if (GetVersionExA(&version) == 0) throw std::runtime_error("GetVersionEx() failed.");
  // Windows Vista (6.0) and later compose the desktop.
  if (version.dwMajorVersion >= 6) request.dwFlags |= PFD_SUPPORT_COMPOSITION;

  // An index of 0 (nothing matches) makes SetPixelFormat fail.
  const int format = ChoosePixelFormat(appState.deviceContext, &request);
  if (SetPixelFormat(appState.deviceContext, format, &request) == 0) {
    throw std::runtime_error("SetPixelFormat() failed.");
  }

  appState.renderContext = wglCreateContext(appState.deviceContext);
  if (appState.renderContext == nullptr) throw std::runtime_error("wglCreateContext() failed.");

  if (wglMakeCurrent(appState.deviceContext, appState.renderContext) == 0) {
    throw std::runtime_error("wglMakeCurrent() failed.");
  }
}

void ReleaseGraphics() {
  // The texture goes first, while its context is still current.
  if (appState.texture != 0) glDeleteTextures(1, &appState.texture);
  // InitOpenGL obtains the device context first, so without one there is no rendering context to
  // free either.
  if (appState.deviceContext == nullptr) return;

  if (appState.renderContext != nullptr) {
    // The context is unbound before it is deleted, and both need the device context, which is
    // therefore released last.
    wglMakeCurrent(appState.deviceContext, nullptr);
    wglDeleteContext(appState.renderContext);
    appState.renderContext = nullptr;
  }
  ReleaseDC(appState.window, appState.deviceContext);
  appState.deviceContext = nullptr;
}
