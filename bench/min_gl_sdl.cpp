// The same floor as bench_min_gl, through SDL2 instead of Xlib and GLX: what
// SDL's own start-up adds before any window library's first frame.
//
//   bench_min_gl_sdl WIDTH HEIGHT
#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "min_gl_scene.h"

// Prepares a hidden window, its context and texture, then shows it, presents one frame and blocks
// until a quit event; the arguments size only the quad, the desktop sizes the window.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_min_gl_sdl WIDTH HEIGHT\n");
    return 2;
  }
  const int quadWidth = std::atoi(argv[1]);
  const int quadHeight = std::atoi(argv[2]);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "bench_min_gl_sdl: %s\n", SDL_GetError());
    return 1;
  }
  SDL_DisplayMode mode;
  SDL_GetDesktopDisplayMode(0, &mode);
  // A 1920 x 1080 desktop gives a 960 x 540 window at (480, 270).
  const int width = mode.w / 2;
  const int height = mode.h / 2;
  // SDL applies these when it creates the window, so they come first.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_Window* window = SDL_CreateWindow("bench_min_gl_sdl", (mode.w - width) / 2, (mode.h - height) / 2, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  // A failed window leaves the context null too, so one check covers both.
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    std::fprintf(stderr, "bench_min_gl_sdl: %s\n", SDL_GetError());
    return 1;
  }

  // Needs the context that SDL_GL_CreateContext has just made current.
  const GLuint texture = bench::MakeTexture();

  SDL_ShowWindow(window);
  bench::DrawFrame(width, height, quadWidth, quadHeight, texture);
  SDL_GL_SwapWindow(window);

  SDL_Event event;
  // Zero means an error and also ends the wait.
  while (SDL_WaitEvent(&event) != 0) {
    if (event.type == SDL_QUIT) break;
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
