// Permission failures as an ordinary user sees them. Root passes every permission check, and the
// tests often run as root: there the check runs in a child process that has become the user
// "nobody" first.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace halvero::test {

// Runs `check` (returning bool) as an unprivileged user: in this process when it is not root,
// otherwise in a forked child that drops to uid and gid 65534. True when the check returned
// true. Whatever the check touches must be reachable by that user.
template <class Check>
bool as_unprivileged(Check check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace halvero::test
