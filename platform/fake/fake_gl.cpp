// The recording fake's OpenGL and GLU: each call logs itself; the only one
// with an effect beyond the log is gluBuild2DMipmaps, which reads the whole
// image it is given (so that a buffer shorter than the image it claims shows
// under the address sanitizer) and keeps what it read.
//
// Left out: the GL state itself (no texture is made, nothing is drawn) and
// every pixel-store call: the unpack state is always the default one.
#include <cstring>

#include "app/app_state.h"
#include "platform/fake/fake.h"
#include "platform/fake/fake_log.h"

using fake::Hex;
using fake::Log;
using fake::Number;
using fake::state;

namespace fake {

void Digest::Add(const BYTE* bytes, std::size_t count) {
  total_ += count;
  // Whole 8-byte words where the stream is aligned to them, bytes otherwise.
  while (count > 0 && pendingCount_ != 0) {
    pending_ |= std::uint64_t{*bytes++} << (8 * pendingCount_);
    --count;
    if (++pendingCount_ == 8) {
      hash_ = (hash_ ^ pending_) * 0x9E3779B97F4A7C15;
      hash_ ^= hash_ >> 29;
      pending_ = 0;
      pendingCount_ = 0;
    }
  }
  for (; count >= 8; bytes += 8, count -= 8) {
    std::uint64_t word;  // one load; the digest is only compared on one machine
    std::memcpy(&word, bytes, sizeof word);
    hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15;
    hash_ ^= hash_ >> 29;
  }
  for (; count > 0; ++bytes, --count) pending_ |= std::uint64_t{*bytes} << (8 * pendingCount_++);
}

std::uint64_t Digest::Value() const {
  std::uint64_t hash = (hash_ ^ pending_ ^ (std::uint64_t{pendingCount_} << 56)) * 0x9E3779B97F4A7C15;
  return (hash ^ total_) * 0xC2B2AE3D27D4EB4F;
}

}  // namespace fake

extern "C" {

void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  Log("glViewport(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ")");
}

void GLAPIENTRY glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
  Log("glClearColor(" + Number(red) + ", " + Number(green) + ", " + Number(blue) + ", " + Number(alpha) + ")");
}

void GLAPIENTRY glClear(GLbitfield mask) { Log("glClear(" + Hex(mask) + ")"); }
void GLAPIENTRY glMatrixMode(GLenum mode) { Log("glMatrixMode(" + Hex(mode) + ")"); }
void GLAPIENTRY glLoadIdentity() { Log("glLoadIdentity()"); }

void GLAPIENTRY gluOrtho2D(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top) {
  Log("gluOrtho2D(" + Number(left) + ", " + Number(right) + ", " + Number(bottom) + ", " + Number(top) + ")");
}

void GLAPIENTRY glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  Log("glTranslatef(" + Number(x) + ", " + Number(y) + ", " + Number(z) + ")");
}

void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
  Log("glBindTexture(" + Hex(target) + ", " + std::to_string(texture) + ")");
}

void GLAPIENTRY glEnable(GLenum capability) { Log("glEnable(" + Hex(capability) + ")"); }
void GLAPIENTRY glBegin(GLenum mode) { Log("glBegin(" + Hex(mode) + ")"); }
void GLAPIENTRY glEnd() { Log("glEnd()"); }
void GLAPIENTRY glTexCoord2f(GLfloat s, GLfloat t) { Log("glTexCoord2f(" + Number(s) + ", " + Number(t) + ")"); }
void GLAPIENTRY glVertex2f(GLfloat x, GLfloat y) { Log("glVertex2f(" + Number(x) + ", " + Number(y) + ")"); }

void GLAPIENTRY glGenTextures(GLsizei count, GLuint* textures) {
  Log("glGenTextures(" + std::to_string(count) + (textures == &appState.texture ? ", &texture" : ", elsewhere") + ")");
  for (GLsizei i = 0; i < count; ++i) textures[i] = fake::kTextureName + static_cast<GLuint>(i);
}

void GLAPIENTRY glDeleteTextures(GLsizei count, const GLuint* textures) {
  Log("glDeleteTextures(" + std::to_string(count) + ", " + std::to_string(textures[0]) + ")");
}

void GLAPIENTRY glTexParameteri(GLenum target, GLenum name, GLint value) {
  Log("glTexParameteri(" + Hex(target) + ", " + Hex(name) + ", " + Hex(static_cast<GLuint>(value)) + ")");
}

GLint GLAPIENTRY gluBuild2DMipmaps(GLenum target, GLint components, GLsizei width, GLsizei height, GLenum format,
                                   GLenum type, const void* data) {
  Log("gluBuild2DMipmaps(" + Hex(target) + ", " + std::to_string(components) + ", " + std::to_string(width) + ", " +
      std::to_string(height) + ", " + Hex(format) + ", " + Hex(type) + ")");
  // Only the formats of four bytes a pixel; anything else is refused unread.
  if ((format != GL_BGRA_EXT && format != GL_RGBA) || type != GL_UNSIGNED_BYTE) return GLU_INVALID_ENUM;
  if (width < 1 || height < 1) return GLU_INVALID_VALUE;
  // Every byte of the image, as the default pixel-store state lays it out:
  // rows start 4 bytes apart at least (GL_UNPACK_ALIGNMENT 4), and the last
  // row ends with its last pixel.
  constexpr std::size_t kAlignment = 4;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const std::size_t rowStride = (rowBytes + kAlignment - 1) / kAlignment * kAlignment;
  const std::size_t bytes = (static_cast<std::size_t>(height) - 1) * rowStride + rowBytes;
  const auto* image = static_cast<const BYTE*>(data);
  fake::Digest digest;
  for (GLsizei row = 0; row < height; ++row) {
    digest.Add(image + static_cast<std::size_t>(row) * rowStride, rowBytes);
  }
  state.uploadedBytes = bytes;
  state.uploadedDigest = digest.Value();
  if (state.script.keepUploaded) {
    state.uploaded.assign(image, image + bytes);
  } else {
    state.uploaded.clear();
  }
  return 0;
}

}  // extern "C"
