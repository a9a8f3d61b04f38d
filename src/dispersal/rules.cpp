// Placeholder dispersal rules: nothing colonizes yet.
#include "dispersal/dispersal.h"

extern "C" bool svSrcCell(int, int, int**, int**, int, int, int**) { return false; }
extern "C" bool svIntersectsBarrier(int, int, int, int, int**) { return false; }
extern "C" void svRandomPixel(svPixel* pixel) { pixel->row = pixel->col = 0; }
extern "C" bool svSinkCellCheck(svPixel, int**, int**) { return false; }
