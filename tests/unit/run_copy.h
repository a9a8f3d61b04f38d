// A landscape's grids as a run keeps them (16-bit states and suitability, a
// byte of barrier, ages in an AgeLayout), with int copies that the tests
// build, change and compare: push() writes the ints into the run's grids,
// pull() reads the states and ages back.
#ifndef SPORVEL_TESTS_RUN_COPY_H
#define SPORVEL_TESTS_RUN_COPY_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "codes/codes.h"
#include "dispersal/dispersal.h"
#include "grid/grid.h"
#include "migrate/migrate.h"

namespace sporvel {

class RunCopy {
 public:
  std::vector<int> cells[4];  // state, age, hs, barrier
  std::vector<int*> rows[4];

  RunCopy(int rowCount, int colCount, std::vector<int> state, std::vector<int> age,
          std::vector<int> hs, std::vector<int> barrier, AgeLayout layout = AgeLayout{})
      : rows_(rowCount), cols_(colCount), layout_(layout) {
    cells[0] = std::move(state);
    cells[1] = std::move(age);
    cells[2] = std::move(hs);
    cells[3] = std::move(barrier);
    for (int g = 0; g < 4; ++g)
      for (int r = 0; r < rows_; ++r)
        rows[g].push_back(cells[g].data() + static_cast<size_t>(r) * cols_);
    EXPECT_TRUE(state_.allocate(rows_, cols_) && hs_.allocate(rows_, cols_) &&
                barrier_.allocate(rows_, cols_));
    if (layout_.width == 1)
      EXPECT_TRUE(ageBytes_.allocate(rows_, cols_));
    else
      EXPECT_TRUE(ageInts_.allocate(rows_, cols_));
    push();
  }
  RunCopy(const RunCopy&) = delete;
  RunCopy& operator=(const RunCopy&) = delete;

  const AgeLayout& layout() const { return layout_; }

  StepGrids step() {
    AgeRows ages;
    ages.layout = layout_;
    ages.bytes = layout_.width == 1 ? ageBytes_.rows() : nullptr;
    ages.ints = layout_.width == 1 ? nullptr : ageInts_.rows();
    return {state_.rows(), ages, hs_.rows(), barrier_.rows()};
  }

  // The ints into the run's grids (ages as settled ones).
  void push() {
    const StepGrids g = step();
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        const int s = rows[0][r][c], h = rows[2][r][c], b = rows[3][r][c];
        ASSERT_TRUE(fits16(s) && fits16(h)) << "a test value beyond 16 bits at " << r << ", " << c;
        g.state[r][c] = static_cast<std::int16_t>(s);
        g.hs[r][c] = static_cast<std::int16_t>(h);
        g.barrier[r][c] = b == codes::kBarrierCell ? codes::kBarrierCell
                          : b == codes::kNoData    ? kMaskNoData
                                                   : 0;
        g.age.set(r, c, layout_.cellOf(rows[1][r][c]));
      }
  }
  // The run's states and ages into the ints (ages as the grid holds them,
  // passes still pending left out).
  void pull() {
    const StepGrids g = step();
    for (int r = 0; r < rows_; ++r)
      for (int c = 0; c < cols_; ++c) {
        rows[0][r][c] = g.state[r][c];
        rows[1][r][c] = static_cast<int>(layout_.ageOf(g.age.get(r, c)));
      }
  }
  // On the ints, what the driver does between two environmental change
  // steps: the lost cells decolonized (as at the end of step 1), the next
  // suitability grid in place, the cells that lose their habitat marked.
  void changeEnvironment(const std::vector<int>& nextHs) {
    for (size_t i = 0; i < cells[0].size(); ++i) {
      if (cells[0][i] >= codes::kLostHabitat) {
        cells[0][i] = codes::decolonizedCode(1);
        cells[1][i] = 0;
      }
      cells[2][i] = nextHs[i];
      if (cells[0][i] > 0 && cells[2][i] == 0) cells[0][i] = codes::kLostHabitat;
    }
  }
  // Ages as far as this copy's layout tells them apart.
  std::vector<int> agesCapped(int cap) const {
    std::vector<int> a = cells[1];
    for (int& x : a) x = std::min(x, cap);
    return a;
  }

 private:
  static bool fits16(int v) {
    return v >= std::numeric_limits<std::int16_t>::min() &&
           v <= std::numeric_limits<std::int16_t>::max();
  }
  int rows_, cols_;
  AgeLayout layout_;
  Grid16 state_, hs_;
  ByteGrid barrier_, ageBytes_;
  IntGrid ageInts_;
};

}  // namespace sporvel

#endif
