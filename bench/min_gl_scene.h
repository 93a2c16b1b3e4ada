// What the three minimal programs draw, once each, through their own
// windowing: white, and in its centre a quad of the picture's size covered by
// a 2 x 2 texture in the pictures' colours (pictures.h), so that the screen
// watcher sees the picture as it sees the program's.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "pictures.h"

namespace bench {

// The 2 x 2 texture's texels, R, G, B, A each: the middle of the paint box.
inline void PaintTexels(std::uint8_t (&texels)[2 * 2 * 4]) {
  for (int i = 0; i < 4; ++i) {
    for (int c = 0; c < 3; ++c) {
      texels[i * 4 + c] = static_cast<std::uint8_t>((kPaint.low[c] + kPaint.high[c]) / 2);
    }
    texels[i * 4 + 3] = 255;
  }
}

// The 2 x 2 texture, without mipmaps, bound.
inline GLuint MakeTexture() {
  std::uint8_t texels[2 * 2 * 4];
  PaintTexels(texels);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  return texture;
}

// One frame: white, the textured quad centred in a drawing area of
// width x height.
inline void DrawFrame(int width, int height, int quadWidth, int quadHeight, GLuint texture) {
  glViewport(0, 0, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f, 0.0f);
  glBindTexture(GL_TEXTURE_2D, texture);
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
}

}  // namespace bench
