// The one include of app/ and graphics/: the Windows API, OpenGL 1.1 and GLU.
//
// On Windows these are the SDK's own headers and the calls go to the system.
// Elsewhere they are the program's own declarations of the subset it uses;
// the calls are then served by whichever layer is linked in (the Linux layer,
// or the recording fake of the unit tests).
#pragma once

#if defined(_WIN32)
// clang-format off
// The order matters: GDI+ needs windows.h and COM's declarations before it.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <GL/gl.h>
#include <GL/glu.h>
// clang-format on
#ifndef GL_BGRA_EXT
#define GL_BGRA_EXT 0x80E1
#endif
#else
#include "windows_api/windows_api.h"
#endif
