// One frame: white, with the picture at its own size, centred.
#include "app/app_state.h"
#include "graphics/graphics.h"

void DrawFrame() {
  const int width = appState.clientWidth;
  const int height = appState.clientHeight;

  glViewport(0, 0, width, height);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // One unit is one pixel, origin at the lower left, y upwards...
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0.0, static_cast<double>(width), 0.0, static_cast<double>(height));

  // ...then moved to the centre. Nothing is rounded to whole pixels.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(static_cast<float>(width * 0.5), static_cast<float>(height * 0.5), 0.0f);

  glBindTexture(GL_TEXTURE_2D, appState.texture);
  glEnable(GL_TEXTURE_2D);

  // The texture's first row (t = 0) is the picture's bottom row.
  const float right = static_cast<float>(appState.imageWidth * 0.5);
  const float left = static_cast<float>(appState.imageWidth * -0.5);
  const float top = static_cast<float>(appState.imageHeight * 0.5);
  const float bottom = static_cast<float>(appState.imageHeight * -0.5);
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0.0f, 1.0f);
  glVertex2f(left, top);
  glTexCoord2f(0.0f, 0.0f);
  glVertex2f(left, bottom);
  glTexCoord2f(1.0f, 1.0f);
  glVertex2f(right, top);
  glTexCoord2f(1.0f, 0.0f);
  glVertex2f(right, bottom);
  glEnd();
}
