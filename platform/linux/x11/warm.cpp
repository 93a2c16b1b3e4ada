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

void WarmDriver(DriverLoad& load) {
  load.handles[0] = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
  load.mayLoad.acquire();
  const std::string driver = MesaDriverFile(load.handles[0]);
  if (!driver.empty() && access(driver.c_str(), R_OK) == 0)
    load.handles[1] = dlopen(driver.c_str(), RTLD_LAZY | RTLD_LOCAL);
}

bool WarmsDriver() {
  const char* vendor = std::getenv("__GLX_VENDOR_LIBRARY_NAME");
  return std::getenv("LIBGL_DRIVERS_PATH") == nullptr && std::getenv("MESA_LOADER_DRIVER_OVERRIDE") == nullptr &&
         (vendor == nullptr || std::strcmp(vendor, "mesa") == 0);
}

}  // namespace

void StartWarmingDriver(DriverLoad& load) {
  if (!WarmsDriver()) return;
  load.waiting = true;
  load.thread = std::thread([&load] { WarmDriver(load); });
}

void LetDriverLoad(DriverLoad& load) {
  if (!load.waiting) return;
  load.waiting = false;
  load.mayLoad.release();
}

void FinishWarmingDriver(DriverLoad& load) {
  LetDriverLoad(load);
  if (load.thread.joinable()) load.thread.join();
}

std::string MesaDriverFile(void* glx) {
  char folder[4096] = {};
  if (glx == nullptr || dlinfo(glx, RTLD_DI_ORIGIN, folder) != 0) return std::string();
  return std::string(folder) + "/dri/swrast_dri.so";
}

void CloseDriver(DriverLoad& load) {
  for (void*& handle : load.handles) {
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
  }
}

}  // namespace layer
