#include "oracle/literal_engine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codes/codes.h"
#include "oracle/literal_passes.h"
#include "random/random.h"

namespace sporvel {
namespace oracle {
namespace {

// The literal passes read the exported variables and draw from the
// process-wide generator through the exported functions: for each pass that
// generator takes the run's state, and the run's generator takes it back.
class FollowRun {
 public:
  explicit FollowRun(Generator& run) : run_(run) { processGenerator().state = run.state; }
  ~FollowRun() { run_.state = processGenerator().state; }
  FollowRun(const FollowRun&) = delete;
  FollowRun& operator=(const FollowRun&) = delete;

 private:
  Generator& run_;
};

// Int grids of the C interface, for the literal passes, made from a run's
// own grids before each pass and written back after it: the literal rules
// keep their int grids, whatever the run keeps its cells in.
class IntCopy {
 public:
  void size(int rows, int cols) {
    rows_ = rows > 0 ? rows : 0;
    cols_ = cols > 0 ? cols : 0;
    for (Grid* g : {&state_, &age_, &hs_, &barrier_}) {
      g->cells.assign(static_cast<size_t>(rows_) * cols_, 0);
      g->rows.resize(static_cast<size_t>(rows_));
      for (int r = 0; r < rows_; ++r) g->rows[r] = g->cells.data() + static_cast<size_t>(r) * cols_;
    }
  }
  void take(const StepGrids& g) {
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        state_.rows[r][c] = g.state[r][c];
        age_.rows[r][c] = static_cast<int>(g.age.layout.ageOf(g.age.get(r, c)));
        hs_.rows[r][c] = g.hs[r][c];
        const int b = g.barrier != nullptr ? g.barrier[r][c] : 0;
        barrier_.rows[r][c] = b == codes::kBarrierCell ? b : b == 0 ? 0 : codes::kNoData;
      }
  }
  void giveBack(const StepGrids& g) const {
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        // The run's codes stop at the 16-bit limit, as they would at the
        // int limit in an int grid.
        g.state[r][c] = static_cast<std::int16_t>(std::min(state_.rows[r][c], 32767));
        g.age.set(r, c, g.age.layout.cellOf(age_.rows[r][c]));
      }
  }
  int** state() { return state_.rows.data(); }
  int** age() { return age_.rows.data(); }
  int** hs() { return hs_.rows.data(); }
  int** barrier() { return barrier_.rows.data(); }

 private:
  struct Grid {
    std::vector<int> cells;
    std::vector<int*> rows;
  };
  int rows_ = 0, cols_ = 0;
  Grid state_, age_, hs_, barrier_;
};

class LiteralEngine final : public DispersalEngine {
 public:
  bool prepare(const DispersalValues& values, Generator& random, int) override {
    random_ = &random;
    grids_.size(values.rows, values.cols);
    return true;
  }
  int shortDistance(const StepGrids& g, int stepID) override {
    grids_.take(g);
    const FollowRun follow(*random_);
    const int n =
        shortDistancePass(grids_.state(), grids_.age(), grids_.hs(), grids_.barrier(), stepID);
    grids_.giveBack(g);
    return n;
  }
  int longDistance(const StepGrids& g, int stepID) override {
    grids_.take(g);
    const FollowRun follow(*random_);
    const int n = longDistancePass(grids_.state(), grids_.age(), grids_.hs(), stepID);
    grids_.giveBack(g);
    return n;
  }
  void ageOccupied(const StepGrids& g, int) override {
    grids_.take(g);
    agePass(grids_.state(), grids_.age());
    grids_.giveBack(g);
  }

 private:
  Generator* random_ = nullptr;
  IntCopy grids_;
};

}  // namespace

std::unique_ptr<DispersalEngine> makeLiteralEngine() { return std::make_unique<LiteralEngine>(); }

}  // namespace oracle
}  // namespace sporvel
