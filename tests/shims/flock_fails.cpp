// Loaded into the tool with LD_PRELOAD: every flock() fails as it does on a
// file system that knows no locks, so a test can see what a run does then.
#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
