// The standalone command-line tool.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "clusters/clusters.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "migrate/migrate.h"
#include "params/params.h"
#include "sporvel.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

#ifndef SPORVEL_VERSION
#define SPORVEL_VERSION "unknown"
#endif

// Exit statuses, as batch schedulers and shell scripts read them.
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

constexpr const char* kUsage =
    "usage:\n"
    "  sporvel migrate PARAMFILE [--seed N] [--overwrite | --no-overwrite]\n"
    "                  [--threads N] [--cache-mb N] [--format asc|gtiff]\n"
    "  sporvel genclust ROWS COLS NRCLUSTERS NRSTEPS HSTHRESHOLD HSBASE BARRIERBASE OUTBASE\n"
    "                   INICLUSTFILE [--seed N]\n"
    "      (an INICLUSTFILE of one character, such as -, draws the initial clusters)\n"
    "  sporvel validate DATAFILE NRPOINTS CLUSTFILE NRCLUSTERS [--rows R] [--cols C]\n"
    "      (the grid size comes from CLUSTFILE's header unless given)\n"
    "  sporvel --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "migrate runs the migration simulation of the parameter file; its outputs go to the\n"
    "folder named by simulName (relative to the working directory), which must exist.\n"
    "genclust spreads genetic clusters over suitable habitat; validate scores a cluster\n"
    "grid against observed points and prints the two scores.\n"
    "\n"
    "--overwrite replaces an earlier run of the same simulName as a whole: once the run\n"
    "holds its output folder, every output file of that name there (statistics,\n"
    "summaries, final and step grids, of any number of replicates) is removed; other\n"
    "files stay. --no-overwrite refuses the run (status 1) when the folder holds a\n"
    "finished run of that name (a summary). Without either, the run writes over the\n"
    "files of the names it writes and leaves the others, as scripts expect.\n"
    "\n"
    "--seed N fixes the random seed (a whole number of 0 or more), so the same\n"
    "command gives the same files on every machine; without it the seed is the time.\n"
    "--threads N reads and writes the grids and runs the sweeps that draw nothing on N\n"
    "threads (default: SPORVEL_THREADS, else the cores available, at most 8); the\n"
    "files are the same for every N. --cache-mb N lets a run keep up to N MiB of the\n"
    "input grids it reads more than once (default: SPORVEL_CACHE_MB, else 1024).\n"
    "--format gtiff writes the final and step grids as tiled, compressed GeoTIFF (.tif)\n"
    "with the inputs' CRS instead of ASCII grids (.asc, the default; an input's .prj is\n"
    "copied beside each). An input grid named BASE whose BASE.asc is missing is read from\n"
    "BASE.tif, BASE.tiff or BASE.nc (GeoTIFF and NetCDF need a build with GDAL).\n"
    "\n"
    "Exit status: 0 success, 1 failed run, 2 bad arguments, 130 interrupted (SIGINT).\n";

int usage() {
  std::fputs(kUsage, stderr);
  return kExitBadArguments;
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

// Why the output folder cannot take the run's files, or nothing when it can.
const char* outputFolderProblem(const std::filesystem::path& folder) {
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (!std::filesystem::exists(status)) return "it does not exist";
  if (!std::filesystem::is_directory(status)) return "it is not a folder";
#if !defined(_WIN32)
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "it is not writable";
#endif
  return nullptr;
}

// After a failed run: a batch job runs in a working directory of the
// scheduler's choosing, so name the output folder that was tried, as an
// absolute path, when it cannot take the files. The parameter file is read
// again (silently) because the failed run has already released it; when it
// cannot be read, the library's message has said so and there is no folder
// to name.
void explainOutputFolder(char* paramFile) {
  sporvel::console::beginCapture();
  const bool paramsRead = svInit(paramFile) == 0;
  sporvel::console::takeCapture();
  sporvel::releaseParamArrays();
  if (!paramsRead) return;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(simulName, error);
  if (error) return;
  if (const char* problem = outputFolderProblem(folder))
    std::fprintf(stderr, "sporvel: could not write into the output folder %s: %s\n",
                 folder.string().c_str(), problem);
}

// Reads "--format F" at argv[i] when present; false on an unknown or
// unavailable format.
bool takeFormat(int argc, char** argv, int& i) {
  if (i >= argc || std::strcmp(argv[i], "--format") != 0) return true;
  const std::string_view name = i + 1 < argc ? argv[i + 1] : "";
  if (name != "asc" && name != "gtiff") {
    std::fprintf(stderr, "--format needs asc or gtiff\n");
    return false;
  }
  int format = name == "gtiff" ? 1 : 0;
  int available = 0;
  svSetOutputFormat(&format, &available);
  if (available == 0) {
    std::fprintf(stderr, "--format gtiff is not available: this sporvel was built without GDAL\n");
    return false;
  }
  i += 2;
  return true;
}

// Reads "--threads N" or "--cache-mb N" at argv[i] when present; false on a
// malformed number.
bool takeRunSetting(int argc, char** argv, int& i) {
  const bool threads = i < argc && std::strcmp(argv[i], "--threads") == 0;
  const bool cache = i < argc && std::strcmp(argv[i], "--cache-mb") == 0;
  if (!threads && !cache) return true;
  int value = 0;
  if (i + 1 >= argc || !parseInt(argv[i + 1], value) || value < (threads ? 1 : 0)) {
    std::fprintf(stderr, threads ? "--threads needs a whole number of 1 or more\n"
                                 : "--cache-mb needs a whole number of 0 or more\n");
    return false;
  }
  if (threads) svSetThreads(&value);
  if (cache) svSetCacheBudget(&value);
  i += 2;
  return true;
}

// Reads "--overwrite" or "--no-overwrite" at argv[i] when present; false
// when both are given.
bool takeEarlierRun(int argc, char** argv, int& i, bool& given, sporvel::EarlierRun& earlier) {
  const bool replace = i < argc && std::strcmp(argv[i], "--overwrite") == 0;
  const bool refuse = i < argc && std::strcmp(argv[i], "--no-overwrite") == 0;
  if (!replace && !refuse) return true;
  const auto mode = replace ? sporvel::EarlierRun::kReplace : sporvel::EarlierRun::kRefuse;
  if (given && mode != earlier) {
    std::fprintf(stderr, "--overwrite and --no-overwrite cannot both be given\n");
    return false;
  }
  given = true;
  earlier = mode;
  i += 1;
  return true;
}

int migrate(int argc, char** argv) {
  if (argc < 3) return usage();
  int i = 3;
  bool earlierGiven = false;
  sporvel::RunHooks hooks;
  for (int before = 0; i < argc && i != before;) {
    before = i;
    if (!takeSeed(argc, argv, i) || !takeRunSetting(argc, argv, i) || !takeFormat(argc, argv, i) ||
        !takeEarlierRun(argc, argv, i, earlierGiven, hooks.earlierRun))
      return kExitBadArguments;
  }
  if (i != argc) return usage();
  // svMigrate's run, told what to do about an earlier run in the folder.
  const int result = sporvel::runMigration(argv[2], hooks);
  if (result != -1) return 0;
  if (!sporvel::userInterrupt()) explainOutputFolder(argv[2]);
  return kExitFailed;
}

int genclust(int argc, char** argv) {
  if (argc < 11) return usage();
  int numbers[5];
  for (int k = 0; k < 5; ++k) {
    if (!parseInt(argv[2 + k], numbers[k])) {
      std::fprintf(stderr, "%s is not a whole number\n", argv[2 + k]);
      return kExitBadArguments;
    }
  }
  int i = 11;
  if (!takeSeed(argc, argv, i)) return kExitBadArguments;
  if (i != argc) return usage();
  // The entry point has no result; the status behind it tells success.
  const bool ok = sporvel::runGenClust(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                       argv[7], argv[8], argv[9], argv[10]);
  return ok ? 0 : kExitFailed;
}

// validate reads its cluster grid at the size the grid's header states; a
// size given with --rows or --cols must be that one (the reader's message
// says which differs). What is not given is taken from the header.
bool checkGivenSize(const char* path, int rows, int cols, bool haveRows, bool haveCols) {
  if (!haveRows && !haveCols) return true;
  int headerRows = 0, headerCols = 0;
  sporvel::readGridSize(path, headerRows, headerCols);
  return sporvel::checkFirstGrid(path, haveRows ? rows : headerRows, haveCols ? cols : headerCols);
}

std::string formatResult(double value) {
  if (std::isnan(value)) return "NaN";
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

int validateCommand(int argc, char** argv) {
  if (argc < 6) return usage();
  int nrPoints = 0;
  int nrClusters = 0;
  if (!parseInt(argv[3], nrPoints) || !parseInt(argv[5], nrClusters)) {
    std::fprintf(stderr, "NRPOINTS and NRCLUSTERS must be whole numbers\n");
    return kExitBadArguments;
  }
  bool haveRows = false;
  bool haveCols = false;
  int rows = 0, cols = 0;
  for (int i = 6; i < argc; i += 2) {
    const bool rowsFlag = std::strcmp(argv[i], "--rows") == 0;
    const bool colsFlag = std::strcmp(argv[i], "--cols") == 0;
    int value = 0;
    if ((!rowsFlag && !colsFlag) || i + 1 >= argc || !parseInt(argv[i + 1], value)) return usage();
    if (rowsFlag) {
      rows = value;
      haveRows = true;
    } else {
      cols = value;
      haveCols = true;
    }
  }
  if (!checkGivenSize(argv[4], rows, cols, haveRows, haveCols)) return kExitFailed;
  double result[2] = {-1.0, -1.0};
  char* dataFile[] = {argv[2]};
  char* clustFile[] = {argv[4]};
  validate(dataFile, &nrPoints, clustFile, &nrClusters, result);
  if (result[0] == -1.0) return kExitFailed;
  std::printf("%s %s\n", formatResult(result[0]).c_str(), formatResult(result[1]).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sporvel::console::installInterruptHandler();
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("sporvel %s\n", SPORVEL_VERSION);
    return 0;
  }
  int status = kExitBadArguments;
  if (command == "migrate") {
    status = migrate(argc, argv);
  } else if (command == "genclust") {
    status = genclust(argc, argv);
  } else if (command == "validate") {
    status = validateCommand(argc, argv);
  } else {
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return usage();
  }
  // A run stopped by Ctrl-C (or a scheduler's SIGINT) fails like any other,
  // but callers must be able to tell it apart.
  return status == kExitFailed && sporvel::userInterrupt() ? kExitInterrupted : status;
}
