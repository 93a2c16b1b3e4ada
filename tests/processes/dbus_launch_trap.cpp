// Loaded into the program under test (LD_PRELOAD): every way a process starts
// another program (the exec calls, posix_spawn) is looked at first, and a
// start of dbus-launch, by any path, is written to the file named by
// DBUS_LAUNCH_TRAP_LOG and refused as if there were no such file. libdbus,
// where no session bus is set, runs /usr/bin/dbus-launch --autolaunch and,
// where that is missing, the first dbus-launch in PATH; GLib looks it up in
// PATH. Everything else starts as it would.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool IsDbusLaunch(const char* file) {
  if (file == nullptr) return false;
  const char* slash = std::strrchr(file, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : file, "dbus-launch") == 0;
}

// Notes the start, its program and arguments on one line; true when it is
// refused.
bool Trapped(const char* file, char* const argv[]) {
  if (!IsDbusLaunch(file)) return false;
  if (const char* log = std::getenv("DBUS_LAUNCH_TRAP_LOG")) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      auto put = [fd](const char* text) { (void)!write(fd, text, std::strlen(text)); };
      put(file);
      for (int i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
        put(" ");
        put(argv[i]);
      }
      put("\n");
      close(fd);
    }
  }
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int execve(const char* path, char* const argv[], char* const envp[]) {
  if (Trapped(path, argv)) return errno = ENOENT, -1;
  return Next<int (*)(const char*, char* const[], char* const[])>("execve")(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
  if (Trapped(path, argv)) return errno = ENOENT, -1;
  return Next<int (*)(const char*, char* const[])>("execv")(path, argv);
}

int execvp(const char* file, char* const argv[]) {
  if (Trapped(file, argv)) return errno = ENOENT, -1;
  return Next<int (*)(const char*, char* const[])>("execvp")(file, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
  if (Trapped(file, argv)) return errno = ENOENT, -1;
  return Next<int (*)(const char*, char* const[], char* const[])>("execvpe")(file, argv, envp);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (Trapped(path, argv)) return ENOENT;
  return Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                      char* const[])>("posix_spawn")(pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (Trapped(file, argv)) return ENOENT;
  return Next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const[],
                      char* const[])>("posix_spawnp")(pid, file, actions, attributes, argv, envp);
}

}  // extern "C"
