// The literal dispersal rules as an engine: the reference that the fast
// passes are compared against (differential tests and the benchmark).
#ifndef SPORVEL_ORACLE_LITERAL_ENGINE_H
#define SPORVEL_ORACLE_LITERAL_ENGINE_H

#include <memory>

#include "dispersal/dispersal.h"

namespace sporvel {
namespace oracle {

std::unique_ptr<DispersalEngine> makeLiteralEngine();

}  // namespace oracle
}  // namespace sporvel

#endif
