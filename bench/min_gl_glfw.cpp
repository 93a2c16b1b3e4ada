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

#include "min_gl_scene.h"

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

  const GLuint texture = bench::MakeTexture();

  glfwShowWindow(window);
  bench::DrawFrame(width, height, quadWidth, quadHeight, texture);
  glfwSwapBuffers(window);

  while (glfwWindowShouldClose(window) == GLFW_FALSE) glfwWaitEvents();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
