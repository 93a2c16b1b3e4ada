// The driver's libraries opened early (x11/warm.h). The driver is Mesa's one
// file for every kind of hardware (swrast_dri.so and the hardware drivers'
// names are links to it), beside Mesa's GLX.
#include "platform/linux/x11/warm.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace layer {
namespace {

void WarmDriver(void* (&handles)[3]) {
  handles[0] = dlopen("libGL.so.1", RTLD_LAZY | RTLD_LOCAL);
  handles[1] = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  char folder[4096] = {};
  if (handles[1] == nullptr || dlinfo(handles[1], RTLD_DI_ORIGIN, folder) != 0) return;
  const std::string driver = std::string(folder) + "/dri/swrast_dri.so";
  if (access(driver.c_str(), R_OK) == 0) handles[2] = dlopen(driver.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

bool WarmsDriver() {
  const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
  return std::getenv("LIBGL_DRIVERS_PATH") == nullptr && std::getenv("MESA_LOADER_DRIVER_OVERRIDE") == nullptr &&
         (vendor == nullptr || std::strcmp(vendor, "mesa") == 0);
}

}  // namespace

void StartWarmingDriver(std::thread& thread, void* (&handles)[3]) {
  if (WarmsDriver()) thread = std::thread([&handles] { WarmDriver(handles); });
}

void FinishWarmingDriver(std::thread& thread) {
  if (thread.joinable()) thread.join();
}

void CloseDriver(void* (&handles)[3]) {
  for (void*& handle : handles) {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
}

}  // namespace layer
