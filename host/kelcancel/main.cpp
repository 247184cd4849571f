// kelcancel PID: asks the plug-in's work in process PID to stop.
//
//   kelcancel PID
//   kelcancel --help
//   kelcancel --version
//
// Posts the request the way the reporting header's cancellation check reads it:
// semaphore 0 of the set of one under the key that ftok makes of the process's
// working directory and its id, set to 1.  The next check in that process sees
// the request once and clears it.
//
// Exit status:
//   0  the request was posted (and said so on standard output); --help, --version
//   1  it could not be posted: no such process, a working directory that cannot
//      be read, or a semaphore set that cannot be made or changed (permission);
//      the reason is on standard error
//   2  bad usage: no PID, more than one, an unknown option, or a PID that is not
//      a process id; the usage is on standard error
//
// Notes:
//   1. The working directory is named as /proc/PID/cwd, which ftok follows to
//      the directory itself, so the key matches the process's ftok(".", PID).
//   2. The set is made for its owner only (0600), as the check makes it; a set of
//      another user gives "permission denied".
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <getopt.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>

#include "transform/Version.h"

namespace {

const char kProgram[] = "kelcancel";
const char kUsage[] =
    "usage: kelcancel PID\n"
    "       kelcancel --help\n"
    "       kelcancel --version\n";

void Help() {
  std::printf(
      "%s"
      "\n"
      "Asks the Transform plug-in's command running in process PID to stop: the\n"
      "command ends at its next progress report, with FALSE and no image.\n"
      "\n"
      "Options:\n"
      "  --help         print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Exit status: 0 when the request was posted; 1 when it could not be posted\n"
      "(no such process, no permission), with the reason; 2 for bad usage.\n",
      kUsage);
}

int BadUsage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Printed() {
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int Fail(const char* what, long pid) {
  std::fprintf(stderr, "%s: %s %ld: %s\n", kProgram, what, pid, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  enum { kHelp = 1, kVersion };
  static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1) {
    switch (c) {
      case kHelp:
        Help();
        return Printed();
      case kVersion:
        std::printf("%s %s\n", kProgram, KEL_TRANSFORM_VERSION);
        return Printed();
      default:  // getopt_long has said what is wrong
        return BadUsage();
    }
  }
  if (argc - optind != 1) {
    std::fprintf(stderr, "%s: %s\n", kProgram,
                 optind >= argc ? "no process id given" : "more than one process id given");
    return BadUsage();
  }
  const char* text = argv[optind];
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || pid <= 0 || pid > INT_MAX) {
    std::fprintf(stderr, "%s: not a process id: %s\n", kProgram, text);
    return BadUsage();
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
