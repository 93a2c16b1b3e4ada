// The same floor as bench_min_gl, through SDL2 instead of Xlib and GLX: what
// SDL's own start-up adds before any window library's first frame.
//
//   bench_min_gl_sdl WIDTH HEIGHT
#include <GL/gl.h>
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pictures.h"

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
  const int width = mode.w / 2;
  const int height = mode.h / 2;
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
  SDL_Window* window = SDL_CreateWindow("bench_min_gl_sdl", (mode.w - width) / 2, (mode.h - height) / 2, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    std::fprintf(stderr, "bench_min_gl_sdl: %s\n", SDL_GetError());
    return 1;
  }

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

  SDL_ShowWindow(window);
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
  SDL_GL_SwapWindow(window);

  SDL_Event event;
  while (SDL_WaitEvent(&event) != 0) {
    if (event.type == SDL_QUIT) break;
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
