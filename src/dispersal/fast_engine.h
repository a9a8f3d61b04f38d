// The library's fast dispersal passes. They make the same draws in the same
// order as the literal rules (svSrcCell in a row-major sweep, then the
// long-distance sweep) and so give the same grids for the same seed.
//
// Both passes rest on one fact: the sources of a dispersal step (state above
// 0 and not the stepID, age at least iniMatAge) do not change while its two
// passes run. Cells colonized in the step carry the stepID, and no other
// state or age changes until the ageing pass. So the sources are marked once
// per step, a target without a source within dispDist is passed over without
// a draw, and the long-distance pass visits only the marked cells.
#ifndef SPORVEL_DISPERSAL_FAST_ENGINE_H
#define SPORVEL_DISPERSAL_FAST_ENGINE_H

#include <memory>

#include "dispersal/engine.h"

namespace sporvel {

std::unique_ptr<DispersalEngine> makeFastEngine();

}  // namespace sporvel

#endif
