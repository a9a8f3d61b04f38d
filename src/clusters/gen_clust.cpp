// Placeholder until the genetic cluster work lands.
#include "clusters/clusters.h"
#include "console/console.h"

extern "C" void genClust(int*, int*, int*, int*, int*, char**, char**, char**, char**) {
  Rprintf("genClust is not available yet.\n");
}
