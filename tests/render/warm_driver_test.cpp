// The X11 back end's early load of the OpenGL driver (platform/linux/x11/
// warm.h), built under ThreadSanitizer too: Mesa's GLX opens at once, the
// driver only once let; once finished, the thread is gone and its handles
// final; where the driver is chosen otherwise, nothing starts.
#include "platform/linux/x11/warm.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

void UseMesasDriver() {
  unsetenv("LIBGL_DRIVERS_PATH");
  unsetenv("MESA_LOADER_DRIVER_OVERRIDE");
  unsetenv("__GLX_VENDOR_LIBRARY_NAME");
}

bool Loaded(const std::string& library) {
  void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Waits up to `seconds` for `library` to be loaded.
bool LoadedWithin(const std::string& library, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!Loaded(library)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A load finished however the test ends, so that a failed assertion reports
// rather than leaving a thread to end the process.
struct FinishedLoad {
  layer::DriverLoad load;
  ~FinishedLoad() {
    layer::FinishWarmingDriver(load);
    layer::CloseDriver(load);
  }
};

// Run in a process of its own (a ctest of its own): the driver must not be
// loaded before it starts.
TEST(WarmDriverGate, OpensMesasGlxAtOnceAndTheDriverOnlyOnceLet) {
  UseMesasDriver();
  FinishedLoad finished;
  layer::DriverLoad& load = finished.load;
  layer::StartWarmingDriver(load);
  ASSERT_TRUE(load.thread.joinable());
  ASSERT_TRUE(LoadedWithin("libGLX_mesa.so.0", 10)) << "Mesa's GLX opens without being let";
  void* glx = dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_NOLOAD);
  const std::string driver = layer::MesaDriverFile(glx);
  dlclose(glx);
  ASSERT_FALSE(driver.empty());
  // Unloaded in this process until now, and still once the thread had
  // time to load it.
  EXPECT_FALSE(Loaded(driver)) << "the driver loads only once let";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Loaded(driver)) << "the driver loads only once let";
  layer::LetDriverLoad(load);
  EXPECT_TRUE(LoadedWithin(driver, 30));
  layer::FinishWarmingDriver(load);
  EXPECT_FALSE(load.thread.joinable());
  for (void* handle : load.handles) EXPECT_NE(handle, nullptr);
}

TEST(WarmDriver, OpensMesasLibrariesOnAThreadThatIsDoneWhenFinished) {
  UseMesasDriver();
  layer::DriverLoad load;
  layer::StartWarmingDriver(load);
  EXPECT_TRUE(load.thread.joinable());
  // Finishing lets the driver load if nothing has yet.
  layer::FinishWarmingDriver(load);
  EXPECT_FALSE(load.thread.joinable());
  // Read on this thread after the finish: a thread still running (not
  // joined) would write them meanwhile.
  for (void* handle : load.handles) EXPECT_NE(handle, nullptr);
  EXPECT_TRUE(Loaded("libGLX_mesa.so.0"));
  layer::CloseDriver(load);
  for (void* handle : load.handles) EXPECT_EQ(handle, nullptr);
  // Started again, as after a reconnection, with the driver let first.
  layer::StartWarmingDriver(load);
  layer::LetDriverLoad(load);
  layer::LetDriverLoad(load);
  layer::FinishWarmingDriver(load);
  for (void* handle : load.handles) EXPECT_NE(handle, nullptr);
  layer::CloseDriver(load);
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
    layer::DriverLoad load;
    layer::StartWarmingDriver(load);
    EXPECT_FALSE(load.thread.joinable());
    layer::LetDriverLoad(load);
    layer::FinishWarmingDriver(load);
    for (void* handle : load.handles) EXPECT_EQ(handle, nullptr);
    unsetenv(c.name);
  }
}

}  // namespace
