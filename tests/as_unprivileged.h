// Running a check as a user without privileges, for tests of file modes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace cylindrix {

// Runs check as a user without privileges and returns its result: 0 when
// all went well, else the number of the step that failed. Root passes every
// permission check, so a read-only folder only means something to another
// user; as root the check runs in a child process as "nobody".
inline int AsUnprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Gives a path to the user AsUnprivileged runs as (a no-op for others).
inline void GiveAway(const std::filesystem::path& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
}

}  // namespace cylindrix
