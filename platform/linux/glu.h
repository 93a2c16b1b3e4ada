// The parts of the layer's gluBuild2DMipmaps (glu.cpp), for its tests.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace layer {

// The texture size GLU settles on for a picture on a driver that refuses
// anything above maxTextureSize; `shrink` is false, and the size the
// picture's own, when GLU's rounded size is within the limit.
struct TextureFit {
  bool shrink;
  GLsizei width;
  GLsizei height;
};
TextureFit FitTexture(GLsizei width, GLsizei height, GLint maxTextureSize);

// A tightly packed 4-byte-a-pixel picture averaged down to toWidth x toHeight.
std::vector<GLubyte> AveragePixels(const GLubyte* pixels, GLsizei width, GLsizei height, GLsizei toWidth,
                                   GLsizei toHeight);

// Mesa's own gluBuild2DMipmaps.
GLint MesaBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                         const void* data);

}  // namespace layer
