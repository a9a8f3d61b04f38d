// Grid files beside the ASCII format (raster_io.cpp): GeoTIFF and NetCDF
// read, GeoTIFF written, through GDAL when the build has it; and the output
// grids of a run.
#ifndef SPORVEL_GRID_RASTER_H
#define SPORVEL_GRID_RASTER_H

#include <cstdint>
#include <string>

#include "grid/grid.h"

namespace sporvel {

enum class GridFormat { kAscii = 0, kGeoTiff = 1 };
bool rasterSupport();

// Whether a file name ends in .tif, .tiff or .nc (any case): such a file is
// read as a raster, any other as an ASCII grid.
bool isRasterName(const char* path);

// The file that an input grid named path is read from. Parameter files name
// grids by base name and the run appends ".asc": when that file is missing,
// the first of <base>.tif, <base>.tiff and <base>.nc that exists stands in
// for it. Any other path is itself.
std::string inputGridFile(const std::string& path);

// readGrid for a raster file: the size tested against rows x cols with the
// ASCII reader's messages, the georeference given as a header's (north up,
// square cells required), no data cells as codes::kNoData (and the header's
// noData that), every other cell a whole number of int range ("Invalid value
// in data file"). headerRead, when given, tells whether the header was
// accepted (before the cells were read).
int readRasterGrid(const char* path, int rows, int cols, const CellTarget& target,
                   GridHeader& header, int threadCount, bool* headerRead = nullptr);
bool readRasterSize(const char* path, int& rows, int& cols);

// The output format that svSetOutputFormat chose for later runs.
GridFormat outputFormatSetting();

// How one run writes its grids: the format, and the CRS of its inputs (the
// first .prj found beside the initial distribution, the barrier or the
// suitability grids, else a raster input's own CRS), which an ASCII grid
// gets as a .prj beside it, byte for byte, and a GeoTIFF inside. Every grid
// is written with the model's no-data value, whatever header.noData says.
class OutputGrids {
 public:
  // Reads the setting and the CRS after svInit; false with a message when
  // the format is not available or the CRS cannot be read.
  bool prepare();
  const char* extension() const;
  // writeGridQuietly's contract, in the run's format; from 16-bit rows the
  // bytes that int rows of the same values give.
  bool write(const char* path, int** mat, const GridHeader& header, int threadCount,
             std::string& message) const;
  bool write(const char* path, std::int16_t** mat, const GridHeader& header, int threadCount,
             std::string& message) const;
  // The same on the call's threads, the message printed; 0 or -1.
  int write(const char* path, int** mat, const GridHeader& header) const;
  int write(const char* path, std::int16_t** mat, const GridHeader& header) const;

 private:
  template <typename T>
  bool writeCells(const char* path, T** mat, const GridHeader& header, int threadCount,
                  std::string& message) const;

  GridFormat format_ = GridFormat::kAscii;
  std::string prj_, wkt_;
};

}  // namespace sporvel

#endif
