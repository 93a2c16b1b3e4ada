// GLX for the X11 back end (x11/glx.h). One visual, chosen as the layer's
// only pixel format; legacy contexts (glXCreateContext: a compatibility
// context of the highest version Mesa offers), direct where the driver can.
// Leaves out swap intervals, GLX extensions and shared display lists.
#include "platform/linux/x11/glx.h"

#include <GL/glx.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/x11/server.h"

namespace layer {
namespace {

X11State& x11 = state.x11;

void WarmDriver(void* (&handles)[3]) {
  handles[0] = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  handles[1] = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  char folder[4096] = {};
  if (handles[1] == nullptr || dlinfo(handles[1], RTLD_DI_ORIGIN, folder) != 0) return;
  const std::string driver = std::string(folder) + "/dri/swrast_dri.so";
  if (access(driver.c_str(), R_OK) == 0) handles[2] = dlopen(driver.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

// Mesa's own driver, chosen the usual way: the driver is Mesa's one file for
// every kind of hardware (swrast_dri.so and the hardware drivers' names are
// links to it), beside Mesa's GLX. Where GLX is another vendor's or the
// driver is chosen otherwise, nothing is opened.
bool WarmsDriver() {
  const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
  return std::getenv("LIBGL_DRIVERS_PATH") == nullptr && std::getenv("MESA_LOADER_DRIVER_OVERRIDE") == nullptr &&
         (vendor == nullptr || std::strcmp(vendor, "mesa") == 0);
}

Display* Dpy() { return X11Display(); }

}  // namespace

void StartWarmingDriver(std::thread& thread, void* (&handles)[3]) {
  if (WarmsDriver()) thread = std::thread([&handles] { WarmDriver(handles); });
}

void FinishWarmingDriver(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

void CloseDriver(void* (&handles)[3]) {
  for (void*& handle : handles) {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
}

XVisualInfo* X11GlVisual(std::string& why) {
  if (!x11.glxChecked) {
    x11.glxChecked = true;
    // The driver's libraries are loaded by now (or being loaded, in which
    // case GLX's own loading waits for them).
    FinishWarmingDriver(x11.warming);
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(Dpy(), &errorBase, &eventBase)) {
      x11.noOpenGl = "GLX is not supported";
    } else {
      int attributes[] = {GLX_RGBA, GLX_RED_SIZE,   8,  GLX_GREEN_SIZE,   8,   GLX_BLUE_SIZE,
                          8,        GLX_DEPTH_SIZE, 16, GLX_DOUBLEBUFFER, None};
      x11.visual = glXChooseVisual(Dpy(), x11.screen, attributes);
      if (x11.visual == nullptr) x11.noOpenGl = "Couldn't find matching GLX visual";
    }
  }
  why = x11.noOpenGl;
  return static_cast<XVisualInfo*>(x11.visual);
}

void X11ForgetGl() {
  if (x11.visual != nullptr) XFree(x11.visual);
  x11.visual = nullptr;
  x11.noOpenGl.clear();
  x11.glxChecked = false;
}

void* X11CreateContext(Window& /*window*/, std::string& error) {
  std::string why;
  XVisualInfo* visual = X11GlVisual(why);
  if (visual == nullptr) {
    error = why;
    return nullptr;
  }
  GLXContext context = glXCreateContext(Dpy(), visual, nullptr, True);
  if (context == nullptr) error = "Could not create GL context";
  return context;
}

void X11DeleteContext(void* context) {
  if (context != nullptr) glXDestroyContext(Dpy(), static_cast<GLXContext>(context));
}

bool X11MakeCurrent(Window* window, void* context, std::string& error) {
  if (Dpy() == nullptr) return context == nullptr;
  const GLXDrawable drawable = window != nullptr ? window->x11.xid : None;
  if (glXMakeCurrent(Dpy(), context != nullptr ? drawable : None, static_cast<GLXContext>(context)) == True) {
    return true;
  }
  error = "Unable to make GL context current";
  return false;
}

void* X11CurrentContext() { return glXGetCurrentContext(); }

void X11SwapBuffers(Window& window) { glXSwapBuffers(Dpy(), window.x11.xid); }

}  // namespace layer
