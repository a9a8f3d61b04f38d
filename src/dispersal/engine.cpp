// The library's dispersal engine.
#include "dispersal/engine.h"

#include "dispersal/fast_engine.h"

namespace sporvel {

std::unique_ptr<DispersalEngine> makeDefaultEngine() { return makeFastEngine(); }

}  // namespace sporvel
