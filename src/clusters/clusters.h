// Genetic cluster spread (genClust) and its validation (validate); both are
// declared in sporvel.h.
#ifndef SPORVEL_CLUSTERS_H
#define SPORVEL_CLUSTERS_H

#include "sporvel.h"

#endif
