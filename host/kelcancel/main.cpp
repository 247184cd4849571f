// kelcancel PID: asks the plug-in's work in process PID to stop.
//
// Posts the request the way the reporting header's cancellation check reads it:
// semaphore 0 of the set of one under the key that ftok makes of the process's
// working directory and its id, set to 1.  The next check in that process sees
// the request once and clears it.
//
// Exit status: 0 when posted; 1 (with the reason on standard error) for a bad
// or missing PID, a process that does not exist, a working directory that
// cannot be read, or a semaphore set that cannot be made or changed.
//
// Notes:
//   1. The working directory is named as /proc/PID/cwd, which ftok follows to
//      the directory itself, so the key matches the process's ftok(".", PID).
//   2. The set is made for its owner only (0600), as the check makes it; a set of
//      another user gives "permission denied".
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

namespace {

const char kProgram[] = "kelcancel";

int Fail(const char* what, long pid) {
  std::fprintf(stderr, "%s: %s %ld: %s\n", kProgram, what, pid, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PID\n", kProgram);
    return 1;
  }
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || pid <= 0 || pid > INT_MAX) {
    std::fprintf(stderr, "%s: not a process id: %s\n", kProgram, argv[1]);
    return 1;
  }
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    std::fprintf(stderr, "%s: no process %ld\n", kProgram, pid);
    return 1;
  }
  char cwd[64];
  std::snprintf(cwd, sizeof cwd, "/proc/%ld/cwd", pid);
  struct stat info;
  if (stat(cwd, &info) != 0) return Fail("cannot read the working directory of process", pid);
  const key_t key = ftok(cwd, static_cast<int>(pid));
  if (key == -1) return Fail("cannot make the key of process", pid);
  const int id = semget(key, 1, IPC_CREAT | 0600);
  if (id == -1) return Fail("cannot get the cancellation semaphore of process", pid);
  if (semctl(id, 0, SETVAL, 1) == -1)
    return Fail("cannot set the cancellation semaphore of process", pid);
  std::printf("%s: cancellation requested for process %ld (semaphore key 0x%08x)\n", kProgram, pid,
              static_cast<unsigned>(key));
  return 0;
}
