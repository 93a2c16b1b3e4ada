// GLX for the X11 back end (x11/glx.h). One visual, chosen as the layer's
// only pixel format; legacy contexts (glXCreateContext: a compatibility
// context of the highest version Mesa offers), direct where the driver can.
// Leaves out swap intervals, GLX extensions and shared display lists.
#include "platform/linux/x11/glx.h"

#include <GL/glx.h>

#include "platform/linux/x11/server.h"
#include "platform/linux/x11/warm.h"

namespace layer {
namespace {

X11State& x11 = state.x11;

Display* Dpy() { return X11Display(); }

}  // namespace

XVisualInfo* X11GlVisual(std::string& why) {
  if (!x11.glxChecked) {
    x11.glxChecked = true;
    // The driver's libraries may still be loading on their thread: GLX's own
    // opening of the driver waits for them, after its work with the server.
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
    FinishWarmingDriver(x11.warming);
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
