// The standalone command-line tool.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console/console.h"
#include "sporvel.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  sporvel migrate PARAMFILE [--seed N]\n");
  return 2;
}

bool parseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Reads "--seed N" at argv[i] when present; false on a malformed seed.
bool takeSeed(int argc, char** argv, int& i) {
  if (i < argc && std::strcmp(argv[i], "--seed") == 0) {
    int seed = 0;
    if (i + 1 >= argc || !parseInt(argv[i + 1], seed) || seed < 0) {
      std::fprintf(stderr, "--seed needs a whole number of 0 or more\n");
      return false;
    }
    svSetSeed(&seed);
    i += 2;
  }
  return true;
}

int migrate(int argc, char** argv) {
  if (argc < 3) return usage();
  int i = 3;
  if (!takeSeed(argc, argv, i)) return 2;
  if (i != argc) return usage();
  char* paramFile[] = {argv[2]};
  int result = -1;
  svMigrate(paramFile, &result);
  return result == -1 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  sporvel::console::installInterruptHandler();
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "migrate") return migrate(argc, argv);
  return usage();
}
