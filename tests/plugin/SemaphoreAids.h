// A peer's side of the cancellation semaphore, for tests, and a private working
// directory so that the key (made from the directory and the process id) is not
// shared with other test processes that happen to agree in the id's low 8 bits.
//
//   PrivateDirectory   mkdtemp + chdir; back and removed (with its set) at the end
//   postCancellation   what a peer does: its own ftok, semget and semctl(SETVAL),
//                      for this process or for another process id
//   semaphoreValue     the value now, -1 when there is no set
//   semaphoreMode      the set's permission bits, -1 when there is no set
#ifndef KEL_TESTS_PLUGIN_SEMAPHOREAIDS_H
#define KEL_TESTS_PLUGIN_SEMAPHOREAIDS_H

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

inline key_t cancellationKey(pid_t pid = getpid()) {
  return ftok(".", pid);
}

inline void postCancellation(int value = 1, pid_t pid = getpid()) {
  const int id = semget(cancellationKey(pid), 1, IPC_CREAT | 0600);
  ASSERT_NE(id, -1);
  ASSERT_EQ(semctl(id, 0, SETVAL, value), 0);
}

inline int semaphoreValue() {
  const int id = semget(cancellationKey(), 1, 0);
  return id == -1 ? -1 : semctl(id, 0, GETVAL);
}

inline int semaphoreMode() {
  const int id = semget(cancellationKey(), 1, 0);
  semid_ds info{};
  if (id == -1 || semctl(id, 0, IPC_STAT, &info) != 0) return -1;
  return info.sem_perm.mode & 0777;
}

class PrivateDirectory {
 public:
  PrivateDirectory() {
    char old[PATH_MAX];
    if (getcwd(old, sizeof old) != nullptr) previous_ = old;
    char name[] = "/tmp/kel_cancelXXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~PrivateDirectory() {
    removeSet();
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Removes the set under the current directory's key, if there is one.
  static void removeSet() {
    const int id = semget(cancellationKey(), 1, 0);
    if (id != -1) semctl(id, 0, IPC_RMID);
  }

 private:
  std::string previous_;
  std::string path_;
};

#endif  // KEL_TESTS_PLUGIN_SEMAPHOREAIDS_H
