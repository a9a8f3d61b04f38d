// grid_formats: bytes on disk and write and read times of grids in each
// format that runs write or read: the ASCII grid, the run's GeoTIFF output
// (tiled, DEFLATE, predictor) and, as an input, NetCDF-4 with DEFLATE.
// Each given ASCII grid is read once, then written and read again in every
// format, best of --repeat; the files stay in the page cache, so the times
// are those of formatting, parsing and compression, not of the disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "params/params.h"
#include "sporvel.h"

#if defined(SPORVEL_HAVE_GDAL)
#include <cpl_error.h>
#include <gdal.h>
#endif

namespace {

namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One line of the printed table. The huge starting times let std::min() take the first
// measurement, and a negative write time means that writing was not timed and prints as "-".
struct Row {
  std::string format;
  unsigned long long bytes = 0;
  double write = 1e300, read = 1e300;
  bool same = true;
};

// Reads path into grid (already of the size); seconds, or negative on failure.
double timeRead(const std::string& path, sporvel::IntGrid& grid) {
  const auto start = std::chrono::steady_clock::now();
  // Any nonzero result counts as a failure, which callers recognise by the negative time.
  if (readMat(path.c_str(), grid.rows()) != 0) return -1;
  return seconds(start);
}

#if defined(SPORVEL_HAVE_GDAL)
// NetCDF-4 with DEFLATE made from the GeoTIFF, as climate data come.
bool makeNetCdf(const std::string& from, const std::string& to) {
  // GDAL's own messages are silenced until the matching pop below. Every path must reach that pop,
  // which is why failures are carried as null handles instead of returning early.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH src = GDALOpen(from.c_str(), GA_ReadOnly);
  const char* options[] = {"FORMAT=NC4", "COMPRESS=DEFLATE", nullptr};
  GDALDatasetH dst = src == nullptr ? nullptr
                                    : GDALCreateCopy(GDALGetDriverByName("netCDF"), to.c_str(), src,
                                                     FALSE, options, nullptr, nullptr);
  // Closing the copy flushes it to disk, so it has to happen before the caller takes the file's
  // size or reads it. The pointer is only compared with null afterwards.
  if (dst != nullptr) GDALClose(dst);
  if (src != nullptr) GDALClose(src);
  CPLPopErrorHandler();
  return dst != nullptr;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3, threads = 0;
  std::string dir = (fs::temp_directory_path() / "sporvel_grid_formats").string();
  std::vector<std::string> grids;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value matches only if another argument follows. A trailing --repeat
    // therefore falls through to the "--" branch, prints the usage and ends with status 2.
    if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--threads" && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr,
                   "usage: grid_formats [--repeat N] [--threads N] [--dir DIR] GRID.asc...\n");
      return 2;
    } else {
      grids.push_back(a);
    }
  }
  if (threads > 0) svSetThreads(&threads);
  fs::create_directories(dir);
  std::printf(
      "| grid | cells | format | bytes | bytes / ASCII | write ms | read ms | read M cells/s "
      "| same cells |\n|---|---:|---|---:|---:|---:|---:|---:|---|\n");
  for (const std::string& path : grids) {
    int rows = 0, cols = 0;
    if (!sporvel::readGridSize(path.c_str(), rows, cols)) {
      std::fprintf(stderr, "%s: not a grid\n", path.c_str());
      return 1;
    }
    // readMat() is given no dimensions, so the globals must hold this grid's size before the first
    // read.
    nrRows = rows;
    nrCols = cols;
    sporvel::IntGrid source, again;
    if (!source.allocate(rows, cols) || !again.allocate(rows, cols) ||
        readMat(path.c_str(), source.rows()) != 0)
      return 1;
    // Taken after the source has been read, so that it describes this grid; each write below and
    // each publishHeader() call uses it.
    const sporvel::GridHeader header = sporvel::exportedHeader();
    const size_t cells = source.cellCount();
    std::vector<Row> table;
    // ASCII comes first because the table's first row supplies the size that the "bytes / ASCII"
    // column divides by. GeoTIFF is left out when the library has no raster support.
    for (int format : {0, 1}) {
      if (format == 1 && !sporvel::rasterSupport()) continue;
      Row row;
      row.format = format == 0 ? "ASCII grid" : "GeoTIFF (run output)";
      const std::string out =
          (fs::path(dir) / ("grid" + std::string(format == 0 ? ".asc" : ".tif"))).string();
      int available = 0;
      svSetOutputFormat(&format, &available);
      sporvel::OutputGrids writer;
      iniDist[0] = '\0';
      if (!writer.prepare()) return 1;
      for (int k = 0; k < repeat; ++k) {
        const auto start = std::chrono::steady_clock::now();
        if (writer.write(out.c_str(), source.rows(), header) != 0) return 1;
        row.write = std::min(row.write, seconds(start));
      }
      // Each repeat writes the same path, so this is the size of one file, not a sum.
      row.bytes = fs::file_size(out);
      for (int k = 0; k < repeat; ++k) {
        // Restores the source's header before every read, outside the timed part, so that each
        // repeat starts from the same state whatever the previous read left behind.
        sporvel::publishHeader(header);
        const double t = timeRead(out, again);
        if (t < 0) return 1;
        row.read = std::min(row.read, t);
      }
      // A bytewise comparison of the int cells, so a single differing value yields "NO". It checks
      // the grid left by the last repeat.
      row.same = std::memcmp(source.cells(), again.cells(), cells * sizeof(int)) == 0;
      table.push_back(row);
#if defined(SPORVEL_HAVE_GDAL)
      // The NetCDF file is converted from the GeoTIFF just written, so this must follow the
      // GeoTIFF writes. Its creation is not timed, only its size and reads.
      if (format == 1) {
        Row nc;
        nc.format = "NetCDF-4, DEFLATE (input)";
        const std::string ncPath = (fs::path(dir) / "grid.nc").string();
        if (!makeNetCdf(out, ncPath)) return 1;
        nc.bytes = fs::file_size(ncPath);
        nc.write = -1;
        for (int k = 0; k < repeat; ++k) {
          sporvel::publishHeader(header);
          const double t = timeRead(ncPath, again);
          if (t < 0) return 1;
          nc.read = std::min(nc.read, t);
        }
        nc.same = std::memcmp(source.cells(), again.cells(), cells * sizeof(int)) == 0;
        table.push_back(nc);
      }
#endif
    }
    int ascii = 0;
    // Puts the output format back to ASCII once the formats are done; the same variable carries
    // the request and receives the answer.
    svSetOutputFormat(&ascii, &ascii);
    const double asciiBytes = static_cast<double>(table.front().bytes);
    for (const Row& r : table) {
      char write[32] = "-";
      if (r.write >= 0) std::snprintf(write, sizeof write, "%.3f", r.write * 1e3);
      // Times are kept in seconds and scaled here: 1,000,000 cells read in 0.020 s print as 20.000
      // ms and 50.0 M cells/s. Nothing is printed for a grid if any of its formats failed, since
      // those paths return before this loop.
      std::printf("| %s | %zu | %s | %llu | %.3f | %s | %.3f | %.1f | %s |\n",
                  fs::path(path).filename().string().c_str(), cells, r.format.c_str(), r.bytes,
                  static_cast<double>(r.bytes) / asciiBytes, write, r.read * 1e3,
                  static_cast<double>(cells) / r.read / 1e6, r.same ? "yes" : "NO");
    }
  }
  return 0;
}
