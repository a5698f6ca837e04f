/*
 * Starts xdg-open directly, without a shell, with the URL as its one argument, then blocks the
 * calling thread until that child ends.
 */
#include "app/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace halvero::app {

Status<> open_browser(std::string url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), url.data(), nullptr};
  pid_t child = 0;
  // posix_spawnp returns its error number, so errno is not consulted here.
  if (const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
    return fail("Couldn't open the browser: " + std::system_category().message(error));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    // A signal may interrupt the wait; retrying still collects the child.
    if (errno != EINTR) return fail("Couldn't open the browser: " + std::system_category().message(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("Couldn't open the browser");
  return ok_unit;
}

}  // namespace halvero::app
