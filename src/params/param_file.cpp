// Parameter file reader svInit. (Placeholder: filled in by the inputs work.)
#include "console/console.h"
#include "params/params.h"

extern "C" int svInit(const char* paramFile) {
  Rprintf("Can't open parameter file %s\n", paramFile);
  return -1;
}
