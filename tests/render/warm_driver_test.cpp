// The X11 back end's early load of the OpenGL driver (platform/linux/x11/
// warm.h), built under ThreadSanitizer too: once finished, the thread is
// gone and its handles final; where the driver is chosen otherwise, nothing
// starts.
#include "platform/linux/x11/warm.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

namespace {

TEST(WarmDriver, OpensMesasLibrariesOnAThreadThatIsDoneWhenFinished) {
  unsetenv("LIBGL_DRIVERS_PATH");
  unsetenv("MESA_LOADER_DRIVER_OVERRIDE");
  unsetenv("__GLX_VENDOR_LIBRARY_NAME");
  std::thread thread;
  void* handles[3] = {};
  layer::StartWarmingDriver(thread, handles);
  EXPECT_TRUE(thread.joinable());
  layer::FinishWarmingDriver(thread);
  EXPECT_FALSE(thread.joinable());
  // Read on this thread after the finish: a thread still running (not
  // joined) would write them meanwhile.
  for (void* handle : handles) EXPECT_NE(handle, nullptr);
  EXPECT_NE(dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr) << "Mesa's GLX is loaded";
  layer::CloseDriver(handles);
  for (void* handle : handles) EXPECT_EQ(handle, nullptr);
}

TEST(WarmDriver, StartsNothingWhereTheDriverIsChosenOtherwise) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"LIBGL_DRIVERS_PATH", "/nonexistent"},
      {"MESA_LOADER_DRIVER_OVERRIDE", "zink"},
      {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv(c.name, c.value, 1);
    std::thread thread;
    void* handles[3] = {};
    layer::StartWarmingDriver(thread, handles);
    EXPECT_FALSE(thread.joinable());
    layer::FinishWarmingDriver(thread);
    for (void* handle : handles) EXPECT_EQ(handle, nullptr);
    unsetenv(c.name);
  }
}

}  // namespace
