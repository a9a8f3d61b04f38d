// Placeholder until the genetic cluster work lands.
#include "clusters/clusters.h"
#include "console/console.h"

extern "C" void validate(char**, int*, char**, int*, double* result) {
  if (result != nullptr) result[0] = result[1] = -1.0;
  Rprintf("validate is not available yet.\n");
}
