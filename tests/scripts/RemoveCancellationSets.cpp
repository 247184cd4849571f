// kel_remove_cancellation_sets DIR...: removes the cancellation semaphore sets
// that processes working in DIR left behind (one key per low byte of a process
// id, as ftok makes them).  The script tests run commands whose progress reports
// make such sets; this runs after all of them.
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstdio>

int main(int argc, char** argv) {
  int removed = 0;
  for (int a = 1; a < argc; ++a) {
    for (int low = 0; low < 256; ++low) {
      const key_t key = ftok(argv[a], low);
      if (key == -1) break;
      const int id = semget(key, 1, 0);
      if (id != -1 && semctl(id, 0, IPC_RMID) == 0) ++removed;
    }
  }
  std::printf("removed %d semaphore sets\n", removed);
  return 0;
}
