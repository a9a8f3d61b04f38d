/* Sporvel: the library's exported C interface.
 *
 * Entry points called by R through .C (every argument a pointer), the model
 * functions used inside the library, and the parameter set.
 * No function declared here lets a C++ exception escape. Calls must not
 * overlap: the parameter set, the grid geometry and rndPixel are shared by
 * the whole process. The model functions read the parameter set and draw
 * from the calling thread's random generator; inside the library a run
 * passes its own values and generator instead. */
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
/* Threads for the grid files and the sweeps that draw nothing, for every
 * later call: 1 or more sets the count (1 runs everything on the calling
 * thread), 0 or below restores the default: the environment variable
 * SPORVEL_THREADS when set, else the cores available to the process
 * (narrowed by SLURM_CPUS_PER_TASK and OMP_NUM_THREADS), at most 8. The
 * results are the same for every count. */
void svSetThreads(int* threads);
/* Memory, in MiB, that an svMigrate call may keep the input grids that it
 * reads more than once in, to reuse them while their files are unchanged:
 * 0 or more sets it (0 keeps nothing), below 0 restores the default: the
 * environment variable SPORVEL_CACHE_MB when set, else 1024. */
void svSetCacheBudget(int* megabytes);
/* The format of the grids that later svMigrate calls write: 0 ASCII grids
 * (the default), 1 tiled, DEFLATE-compressed GeoTIFF with the inputs' CRS.
 * available becomes 1 when this build can write the format, else 0 (a run
 * in it then fails with a message saying so). */
void svSetOutputFormat(int* format, int* available);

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
