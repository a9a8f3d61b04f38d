// The dispersal passes of one step behind a small interface, so that the run
// driver can run the library's fast passes while tests and the benchmark run
// the literal rules on the same inputs and compare the outputs byte by byte.
#ifndef SPORVEL_DISPERSAL_ENGINE_H
#define SPORVEL_DISPERSAL_ENGINE_H

#include <memory>

namespace sporvel {

// The grids a dispersal step works on (nrRows x nrCols each).
struct StepGrids {
  int** state;
  int** age;
  int** hs;
  int** barrier;
};

class DispersalEngine {
 public:
  virtual ~DispersalEngine() = default;

  // Called once per run after the grids are allocated, to size any scratch
  // memory; false when it cannot be had (nothing printed).
  virtual bool prepare() { return true; }

  // Short-distance pass: every cell with suitability above 0 and state 0 or
  // below, in row-major order, may be colonized (state stepID, age 0).
  // Returns the number of cells colonized.
  virtual int shortDistance(const StepGrids& g, int stepID) = 0;

  // Long-distance pass (only run when lddFreq > 0); returns the number of
  // seeds that settled.
  virtual int longDistance(const StepGrids& g, int stepID) = 0;
};

// The engine the library runs with; its scratch lives as long as the engine.
std::unique_ptr<DispersalEngine> makeDefaultEngine();

}  // namespace sporvel

#endif
