// Step grids written on a thread of their own while the next dispersal step
// runs.
#include <cstring>
#include <exception>

#include "console/console.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "migrate/migrate.h"
#include "status/status.h"
#include "threads/threads.h"

namespace sporvel {

StepGridWriter::~StepGridWriter() { wait(); }

bool StepGridWriter::prepare(bool wanted, int threadCount, const OutputGrids& grids, int rows,
                             int cols) {
  grids_ = &grids;
  rows_ = rows > 0 ? rows : 0;
  cols_ = cols > 0 ? cols : 0;
  background_ = false;
  threadCount_ = threadCount;
  if (!wanted || threadCount < 2) return true;
  // Without the memory for a copy of the state grid the grids are written in
  // place, as with one thread.
  background_ = snapshot_.allocate(rows, cols);
  return true;
}

void StepGridWriter::wait() {
  if (thread_.joinable()) thread_.join();
}

bool StepGridWriter::write(const std::string& path, std::int16_t** state,
                           const GridHeader& header) {
  if (!finish()) return false;
  if (!background_) return grids_->write(path.c_str(), state, header) == 0;
  const size_t rows = static_cast<size_t>(rows_);
  const size_t cols = static_cast<size_t>(cols_);
  std::int16_t** copy = snapshot_.rows();
  const int parts = threads::partsFor(rows * cols, threadCount_);
  threads::runParts(parts, [&](int part) {
    size_t begin, end;
    threads::partRange(rows, parts, part, begin, end);
    for (size_t r = begin; r < end; ++r)
      std::memcpy(copy[r], state[r], cols * sizeof(std::int16_t));
  });
  path_ = path;
  header_ = header;
  ok_ = true;
  message_.clear();
  // The calling thread runs the next passes meanwhile, so the writer takes
  // one thread fewer.
  const int helpers = threadCount_ - 1;
  try {
    thread_ = std::thread([this, copy, helpers] {
      try {
        ok_ = grids_->write(path_.c_str(), copy, header_, helpers, message_);
      } catch (...) {
        ok_ = false;
        message_ = "Not enough memory to write data file " + path_ + "\n";
      }
    });
  } catch (const std::exception&) {
    return grids_->write(path.c_str(), copy, header_) == 0;  // no thread: written here
  }
  return true;
}

bool StepGridWriter::finish() {
  if (!thread_.joinable()) return true;
  thread_.join();
  if (ok_) return true;
  fail("%s", message_.c_str());
  return false;
}

}  // namespace sporvel
