// Loaded into the program under test (LD_PRELOAD): every way a process starts
// another program (the exec calls, posix_spawn) is looked at first, and a
// start of dbus-launch, by any path, is written to the file named by
// DBUS_LAUNCH_TRAP_LOG and refused as if there were no such file. libdbus,
// where no session bus is set, runs /usr/bin/dbus-launch --autolaunch and,
// where that is missing, the first dbus-launch in PATH; GLib looks it up in
// PATH. Everything else starts as it would. Each program it is loaded into
// adds its name to the file named by DBUS_LAUNCH_TRAP_LOADED, so that a test
// knows the trap was there.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

bool IsDbusLaunch(const char* file) {
  if (file == nullptr) return false;
  const char* slash = std::strrchr(file, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : file, "dbus-launch") == 0;
}

void Append(const char* log, const char* const* words) {
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (const char* const* word = words; *word != nullptr; ++word) {
    if (word != words) (void)!write(fd, " ", 1);
    (void)!write(fd, *word, std::strlen(*word));
  }
  (void)!write(fd, "\n", 1);
  close(fd);
}

__attribute__((constructor)) void NoteLoaded() {
  const char* log = std::getenv("DBUS_LAUNCH_TRAP_LOADED");
  if (log == nullptr) return;
  char program[4096] = {};
  const ssize_t got = readlink("/proc/self/exe", program, sizeof program - 1);
  if (got <= 0) return;
  const char* slash = std::strrchr(program, '/');
  const char* const words[] = {slash != nullptr ? slash + 1 : program, nullptr};
  Append(log, words);
}

// Notes the start, its program and arguments on one line; true when it is
// refused.
bool Trapped(const char* file, char* const argv[]) {
  if (!IsDbusLaunch(file)) return false;
  if (const char* log = std::getenv("DBUS_LAUNCH_TRAP_LOG")) {
    const char* words[64] = {file};
    std::size_t count = 1;
    for (int i = 1; argv != nullptr && argv[i] != nullptr && count + 1 < std::size(words); ++i) {
      words[count++] = argv[i];
    }
    words[count] = nullptr;
    Append(log, words);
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
