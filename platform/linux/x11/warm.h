// The OpenGL driver's libraries (Mesa's GLX and its DRI driver, with LLVM
// the largest part of a window's start under Mesa), opened on a thread of
// their own while the X11 back end connects and GLX starts, so that GLX finds
// them loaded (x11/warm.cpp). Nothing else: no GL call.
#pragma once

#include <semaphore>
#include <string>
#include <thread>

namespace layer {

struct DriverLoad {
  std::thread thread;
  // Mesa's GLX and the driver: final once the thread is joined.
  void* handles[2] = {};
  // The driver's load waits for LetDriverLoad: the dynamic linker opens one
  // library at a time, and GLX's own opening of Mesa's GLX, on the
  // connection's thread, must not wait behind the driver's.
  std::binary_semaphore mayLoad{0};
  bool waiting = false;
};

// Starts the thread, which opens Mesa's GLX at once and the driver once let,
// where the driver is Mesa's own, chosen the usual way (no
// LIBGL_DRIVERS_PATH, MESA_LOADER_DRIVER_OVERRIDE or other GLX vendor);
// else starts nothing.
void StartWarmingDriver(DriverLoad& load);
// Lets the thread open the driver.
void LetDriverLoad(DriverLoad& load);
// Lets it, and waits for the thread to end (joins it).
void FinishWarmingDriver(DriverLoad& load);
// Closes what the thread opened.
void CloseDriver(DriverLoad& load);

// The file of Mesa's driver beside Mesa's GLX (`glx`, its handle), or empty.
std::string MesaDriverFile(void* glx);

}  // namespace layer
