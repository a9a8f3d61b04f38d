// Genetic cluster spread (genClust) and its validation (validate); both are
// declared in sporvel.h. The pieces below are what the entry points are built
// from, exposed for the command-line tool and the tests.
#ifndef SPORVEL_CLUSTERS_H
#define SPORVEL_CLUSTERS_H

#include <cstddef>
#include <vector>

namespace sporvel {

// genClust without the pointer interface: true when every grid was read and
// written, false after a message.
bool runGenClust(int rows, int cols, int nrClusters, int nrSteps, int hsThreshold,
                 const char* hsBaseName, const char* barrierBaseName, const char* outBaseName,
                 const char* iniClustFile);

// validate without the pointer interface; result[0] and result[1] as the
// entry point stores them (-1.0 both on failure).
void runValidate(const char* dataFile, int nrPoints, const char* clustFile, int nrClusters,
                 double result[2]);

// One step of the cluster spread over a rows x cols grid: fills newClust from
// clust, hs and barrier by the cell rule. A cell left without an id that
// needs one takes the id of the nearest cell holding an id (1 or more) in
// clust: nearest by Euclidean distance in cells, ties to the smallest row,
// then the smallest column.
void spreadClusters(int** clust, int** hs, int** barrier, int rows, int cols, int hsThreshold,
                    int noDataValue, int** newClust);

// For every cell of a rows x cols grid, in row-major order into ids: the
// value of the nearest cell holding 1 or more in clust (ties as above), or 0
// when no cell does.
void nearestIds(int** clust, int rows, int cols, std::vector<int>& ids);

// A cell centre of the cluster grid as validate holds it: computed in double
// precision and rounded to single precision.
float centreX(int col, double xll, double cellSize);
float centreY(int row, int rows, double yll, double cellSize);

// Rounds to single precision as the hardware does, without leaving the range
// that the language defines for the conversion.
float toSingle(double value);

// For each point (x[i], y[i]), the value of the nearest grid cell holding 1 or
// more, measured between the point and the cell centres (centreX, centreY) as
// sqrt(dx * dx + dy * dy) in double precision; ties go to the first cell in
// row-major order. 0 when no such cell is nearer than (rows + cols) x cellSize.
void assignNearestCells(int** grid, int rows, int cols, double xll, double yll, double cellSize,
                        const std::vector<float>& x, const std::vector<float>& y,
                        std::vector<int>& assigned);

// Scans one observation line as "%d %g %g %d" would: point id, x, y and
// observed cluster id. False when a field is missing or malformed, or an
// integer does not fit 32 bits.
bool scanPointLine(const char* line, int& pointId, float& x, float& y, int& obsClust);

}  // namespace sporvel

#endif
