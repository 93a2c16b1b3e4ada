// The floor for any OpenGL program on this machine: Xlib and GLX alone, a
// double-buffered RGBA window of the same size and place as the program's
// (half the screen, centred), one small texture and one textured quad of the
// picture's size, drawn once (or a given number of times) and presented.
// After that it waits for X events until it is killed.
//
//   bench_min_gl WIDTH HEIGHT [FRAMES [mipmapped]]
//
// WIDTH x HEIGHT is the size of the quad (the picture the program would
// show). FRAMES 0 draws for ever, as the program does while it has focus.
// "mipmapped" samples a 256 x 256 mipmapped texture with the program's
// filters instead of the 2 x 2 one, so that a frame costs what the program's
// frame of a small picture costs.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "min_gl_scene.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_min_gl WIDTH HEIGHT [FRAMES]\n");
    return 2;
  }
  const int quadWidth = std::atoi(argv[1]);
  const int quadHeight = std::atoi(argv[2]);
  const long frames = argc > 3 ? std::atol(argv[3]) : 1;
  const bool mipmapped = argc > 4 && std::string(argv[4]) == "mipmapped";

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench_min_gl: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int screenWidth = DisplayWidth(display, screen);
  const int screenHeight = DisplayHeight(display, screen);
  const int width = screenWidth / 2;
  const int height = screenHeight / 2;

  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE,
                      8,        GLX_DEPTH_SIZE,   16,           None};
  XVisualInfo* visual = glXChooseVisual(display, screen, attributes);
  if (visual == nullptr) {
    std::fprintf(stderr, "bench_min_gl: no visual\n");
    return 1;
  }
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes windowAttributes{};
  windowAttributes.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
  windowAttributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window window = XCreateWindow(display, root, (screenWidth - width) / 2, (screenHeight - height) / 2,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height), 0, visual->depth,
                                      InputOutput, visual->visual, CWColormap | CWEventMask, &windowAttributes);
  // Keep the window where it was asked to be, as the program keeps its own.
  XSizeHints hints{};
  hints.flags = PPosition | PSize;
  hints.x = (screenWidth - width) / 2;
  hints.y = (screenHeight - height) / 2;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, "bench_min_gl");

  GLXContext context = glXCreateContext(display, visual, nullptr, True);
  if (context == nullptr || !glXMakeCurrent(display, window, context)) {
    std::fprintf(stderr, "bench_min_gl: no context\n");
    return 1;
  }

  // One 2 x 2 texture in the picture's colours.
  std::uint8_t texels[2 * 2 * 4];
  bench::PaintTexels(texels);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  if (mipmapped) {
    std::vector<std::uint8_t> big(256 * 256 * 4);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = texels[i % 16];
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gluBuild2DMipmaps(GL_TEXTURE_2D, 4, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, big.data());
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  }

  XMapWindow(display, window);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != Expose);

  for (long drawn = 0; frames == 0 || drawn < frames; ++drawn) {
    bench::DrawFrame(width, height, quadWidth, quadHeight, texture);
    glXSwapBuffers(display, window);
  }
  glFinish();
  for (;;) XNextEvent(display, &event);
}
