// The OpenGL side of the program: the rendering context of the main window,
// the drawing of each frame, and the picture's texture.
#pragma once

// Takes the main window's device context, sets a double-buffered RGBA pixel
// format on it and makes a new rendering context current. Throws
// std::runtime_error naming the failed call; whatever was acquired stays
// recorded for ReleaseGraphics.
void InitOpenGL();

// Draws one frame into the back buffer: white, with the picture at its own
// size in the centre of the drawing area. The caller presents it.
void DrawFrame();

// Frees the texture, the rendering context and the device context, each only
// if it is held. Safe after a start-up that failed at any step.
void ReleaseGraphics();

// Decodes "opengl_logo.png" from the current directory into a mipmapped
// texture and records its name and the picture's size. Returns false when the
// picture cannot be loaded; lets std::bad_alloc through when memory runs out.
bool LoadTexture();
