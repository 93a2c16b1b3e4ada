// The same floor as bench_min_gl, through GLFW 3 instead of Xlib and GLX:
// what GLFW's own start-up adds before the first frame, next to SDL's
// (bench_min_gl_sdl). A hidden window of the program's size and place, its
// context, one small texture, then the window is shown and one textured quad
// drawn and presented; after that it waits for events until it is closed.
//
//   bench_min_gl_glfw WIDTH HEIGHT
#include <GL/gl.h>
// After GL/gl.h: GLFW then includes no OpenGL header of its own.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pictures.h"

namespace {

void Report(int, const char* description) { std::fprintf(stderr, "bench_min_gl_glfw: %s\n", description); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_min_gl_glfw WIDTH HEIGHT\n");
    return 2;
  }
  const int quadWidth = std::atoi(argv[1]);
  const int quadHeight = std::atoi(argv[2]);
  glfwSetErrorCallback(Report);
  if (glfwInit() != GLFW_TRUE) return 1;
  GLFWmonitor* monitor = glfwGetPrimaryMonitor();
  const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
  if (mode == nullptr) return 1;
  const int width = mode->width / 2;
  const int height = mode->height / 2;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_DEPTH_BITS, 16);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  glfwWindowHint(GLFW_ALPHA_BITS, 0);
  GLFWwindow* window = glfwCreateWindow(width, height, "bench_min_gl_glfw", nullptr, nullptr);
  if (window == nullptr) return 1;
  // GLFW 3.3 has no position at creation: placed while hidden, which GLFW
  // passes on to the window manager as a program-given position.
  glfwSetWindowPos(window, (mode->width - width) / 2, (mode->height - height) / 2);
  glfwMakeContextCurrent(window);

  std::uint8_t texels[2 * 2 * 4];
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) {
      texels[i * 4 + c] = static_cast<std::uint8_t>((bench::kPaint.low[c] + bench::kPaint.high[c]) / 2);
    }
    texels[i * 4 + 3] = 255;
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);

  glfwShowWindow(window);
  glViewport(0, 0, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f, 0.0f);
  glEnable(GL_TEXTURE_2D);
  const float x = static_cast<float>(quadWidth) * 0.5f;
  const float y = static_cast<float>(quadHeight) * 0.5f;
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 1);
  glVertex2f(-x, y);
  glTexCoord2f(0, 0);
  glVertex2f(-x, -y);
  glTexCoord2f(1, 1);
  glVertex2f(x, y);
  glTexCoord2f(1, 0);
  glVertex2f(x, -y);
  glEnd();
  glfwSwapBuffers(window);

  while (glfwWindowShouldClose(window) == GLFW_FALSE) glfwWaitEvents();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
