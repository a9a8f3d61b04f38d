// Whole migration runs for the tests that compare runs file by file.
#ifndef SPORVEL_TESTS_RUN_SUPPORT_H
#define SPORVEL_TESTS_RUN_SUPPORT_H

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "migrate/migrate.h"
#include "sporvel.h"
#include "test_support.h"

namespace testsupport {

// What a run shows: its result, its console text and its output files by
// name, in name order (the summaries without their last column, the run
// time, which may differ).
struct RunOutput {
  int result = 0;
  std::string console;
  std::vector<std::pair<std::string, std::string>> files;
};

inline std::string withoutRunTime(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  for (bool header = true; std::getline(in, line); header = false)
    out += (header ? line : line.substr(0, line.rfind('\t'))) + '\n';
  return out;
}

// Runs the parameter file params in dir, whose folder "out" (made if
// missing) takes the outputs, with the generator fixed to seed and the given
// engine (null: the library's own) and hooks (null: none). checkInputValues
// false lets the engine comparisons run on state codes that the inputs'
// rules refuse.
inline RunOutput runMigrationIn(const std::filesystem::path& dir, const std::string& params,
                                int seed, sporvel::DispersalEngine* engine = nullptr,
                                bool checkInputValues = true,
                                const sporvel::RunHooks* given = nullptr) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "out");
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  svSetSeed(&seed);
  sporvel::console::beginCapture();
  RunOutput run;
  sporvel::RunHooks hooks;
  if (given != nullptr) hooks = *given;
  hooks.checkInputValues = checkInputValues;
  run.result = engine != nullptr ? sporvel::runMigration(params.c_str(), *engine, hooks)
                                 : sporvel::runMigration(params.c_str(), hooks);
  run.console = sporvel::console::takeCapture();
  int off = -1;
  svSetSeed(&off);
  fs::current_path(home);
  std::vector<fs::path> names;
  for (const auto& e : fs::directory_iterator(dir / "out"))
    if (!fs::is_directory(e.path())) names.push_back(e.path());
  std::sort(names.begin(), names.end());
  for (const fs::path& f : names) {
    const std::string name = f.filename().string();
    const bool summary = name.find("_summary.txt") != std::string::npos;
    const std::string text = readFile(f.string());
    run.files.emplace_back(name, summary ? withoutRunTime(text) : text);
  }
  return run;
}

}  // namespace testsupport

#endif
