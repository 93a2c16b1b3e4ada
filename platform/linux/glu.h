// The layer's gluBuild2DMipmaps (glu.cpp), and its parts for tests and the
// benchmark.
#pragma once

#include <functional>

#include "platform/linux/glu_mipmaps.h"
#include "platform/platform.h"

namespace layer {

// The level-0 size GLU settles on for a picture: each side's nearest power
// of two, both halved together until `fitsAtLevel1` accepts level 1 of that
// size (GLU asks the driver by a proxy texture); sizes above maxTextureSize
// are halved without asking, since every driver refuses them (and llvmpipe
// cannot answer for the largest). Where even 1 x 1 does not fit, each side's
// power of two, cut to maxTextureSize.
mipmaps::Size FitTexture(GLsizei width, GLsizei height, GLint maxTextureSize,
                         const std::function<bool(mipmaps::Size level1)>& fitsAtLevel1);

// The threads gluBuild2DMipmaps uses: as many as the processors this
// process may run on, up to a few.
int MipmapThreads();

// gluBuild2DMipmaps on `threads` threads (1: the caller's alone). The
// program's call (GL_TEXTURE_2D, 4 components, BGRA or RGBA bytes, the default
// pixel-store state) is made here; any other goes to Mesa's GLU.
GLint Build2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                     const void* data, int threads, const mipmaps::BandSizes& sizes = {});

// Mesa's own gluBuild2DMipmaps.
GLint MesaBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format, GLenum type,
                         const void* data);

}  // namespace layer
