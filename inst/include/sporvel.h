/* Sporvel: the library's exported C interface.
 *
 * Entry points called by R through .C (every argument a pointer), the model
 * functions used inside the library, and the process-wide parameter set.
 * No function declared here lets a C++ exception escape. Calls must not
 * overlap: the parameter set, the grid geometry, rndPixel and the random
 * generator are shared by the whole process. */
#ifndef SPORVEL_H
#define SPORVEL_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A cell address or offset: row first, then column. */
typedef struct svPixel {
  int row;
  int col;
} svPixel;

/* ---- Parameter set ---------------------------------------------------- */
extern int nrRows;
extern int nrCols;
extern double xllCorner;
extern double yllCorner;
extern double cellSize;
extern int noData;
extern char iniDist[128];
extern char hsMap[128];
extern char barrier[128];
extern bool useBarrier;
extern int barrierType; /* 1 weak, 2 strong */
extern int envChgSteps;
extern int dispSteps;
extern int dispDist;
extern double* dispKernel; /* dispDist entries */
extern int iniMatAge;
extern int fullMatAge;
extern double* propaguleProd; /* fullMatAge - iniMatAge entries (at least 1) */
extern int rcThreshold;
extern double lddFreq;
extern int lddMinDist;
extern int lddMaxDist;
extern bool fullOutput;
extern int replicateNb;
extern char simulName[128];
extern svPixel rndPixel;

/* ---- Entry points (.C) ------------------------------------------------- */
void svMigrate(char** paramFile, int* result);
void genClust(int* rows, int* cols, int* nrClusters, int* nrSteps, int* hsThreshold,
              char** hsBaseName, char** barrierBaseName, char** outBaseName, char** iniClustFile);
void validate(char** dataFile, int* nrPoints, char** clustFile, int* nrClusters, double* result);
/* A seed of 0 or more fixes the seed of every later svMigrate and genClust
 * call; a negative one restores seeding by the current time. */
void svSetSeed(int* seed);

/* ---- Model functions --------------------------------------------------- */
int svInit(const char* paramFile);
int readMat(const char* fileName, int** mat);
int writeMat(const char* fileName, int** mat);
void svFilterMatrix(int** mat, int** refMat, bool filterNegative, bool filterBarrier,
                    bool filterNoData);
int svUnivDispCnt(int** mat);
void updateNoDispMat(int** hsMat, int** noDispMat, int* noDispCount);
bool svSrcCell(int row, int col, int** stateMat, int** ageMat, int stepID, int suitability,
               int** barrierMat);
bool svIntersectsBarrier(int row1, int col1, int row2, int col2, int** barrierMat);
void svRandomPixel(svPixel* pixel);
bool svSinkCellCheck(svPixel pixel, int** stateMat, int** hsMat);

#ifdef __cplusplus
}
#endif

#endif /* SPORVEL_H */
