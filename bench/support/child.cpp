/*
 * Starts this executable again with the given arguments, collects the child's standard output
 * through a pipe and takes its exit status and peak memory from wait4. The pipe is read to its end
 * before the wait, since a child blocked on a full pipe would not exit. A step that fails returns
 * the result with ok still false.
 */
#include "support/child.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace bench {

ChildResult runChild(const std::vector<std::string>& args) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copy of the write end has to be closed, or read would never see the end of the
  // output.
  close(fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (wait4(pid, &status, 0, &usage) != pid) return result;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux: KiB
  return result;
}

double ownPeakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

}  // namespace bench
