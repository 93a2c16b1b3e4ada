// The OpenGL driver's libraries (libGL, Mesa's GLX and its DRI driver, with
// LLVM the largest part of a window's start under Mesa), opened on a thread
// of their own while the X11 back end connects and makes its first window,
// so that GLX finds them loaded (x11/warm.cpp). Nothing else: no GL call.
#pragma once

#include <thread>

namespace layer {

// Starts the thread, which opens the libraries into `handles`, where the
// driver is Mesa's own, chosen the usual way (no LIBGL_DRIVERS_PATH,
// MESA_LOADER_DRIVER_OVERRIDE or other GLX vendor); else starts nothing.
void StartWarmingDriver(std::thread& thread, void* (&handles)[3]);
// Waits for the thread to end (joins it): the handles are then final.
void FinishWarmingDriver(std::thread& thread);
// Closes what the thread opened.
void CloseDriver(void* (&handles)[3]);

}  // namespace layer
