// Grid files beside the ASCII format: GeoTIFF and NetCDF inputs and GeoTIFF
// outputs through GDAL (when the build found it), the choice of a run's
// output format, and the .prj sidecar that carries an input's CRS over to
// the outputs.
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codes/codes.h"
#include "console/console.h"
#include "grid/ascii.h"
#include "grid/files.h"
#include "grid/grid.h"
#include "grid/raster.h"
#include "params/params.h"
#include "platform/platform.h"
#include "sporvel.h"
#include "status/status.h"
#include "threads/threads.h"

#if defined(SPORVEL_HAVE_GDAL)
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#endif

namespace sporvel {
namespace {

std::atomic<int> outputFormatSet{static_cast<int>(GridFormat::kAscii)};

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A regular file of that name.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// The whole of a small text file; false when it cannot be read.
bool readWhole(const std::string& path, std::string& text) {
  bool refused = false;
  File file(platform::openRegularForReading(path.c_str(), refused));
  if (!file) return false;
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  return std::ferror(file.get()) == 0;
}

std::string sidecarOf(const std::string& gridPath) {
  const size_t dot = gridPath.find_last_of('.');
  const size_t slash = gridPath.find_last_of("/\\");
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? gridPath.substr(0, dot) : gridPath) + ".prj";
}

#if defined(SPORVEL_HAVE_GDAL)

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's messages go nowhere while one lives (on its thread): the reader and
// writer print the library's own messages instead.
struct QuietGdal {
  QuietGdal() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~QuietGdal() { CPLPopErrorHandler(); }
  QuietGdal(const QuietGdal&) = delete;
  QuietGdal& operator=(const QuietGdal&) = delete;
};

struct DatasetCloser {
  void operator()(void* ds) const {
    if (ds != nullptr) GDALClose(ds);
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

Dataset openRaster(const char* path) {
  registerDrivers();
  static const char* const kDrivers[] = {"GTiff", "netCDF", nullptr};
  return Dataset(GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, kDrivers, nullptr, nullptr));
}

// The CRS of a dataset as ESRI's WKT (what a .prj holds), or empty.
std::string esriWkt(const char* wkt) {
  if (wkt == nullptr || *wkt == '\0') return std::string();
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  if (srs == nullptr) return std::string();
  std::string out;
  char* text = nullptr;
  const char* options[] = {"FORMAT=WKT1_ESRI", nullptr};
  if (OSRExportToWktEx(srs, &text, options) == OGRERR_NONE && text != nullptr) out = text;
  CPLFree(text);
  OSRDestroySpatialReference(srs);
  return out;
}

// A .prj's text as the WKT that a GeoTIFF takes, or empty when GDAL cannot
// read it.
std::string wktOfPrj(const std::string& prj) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  std::string out;
  if (OSRSetFromUserInput(srs, prj.c_str()) == OGRERR_NONE) {
    char* text = nullptr;
    if (OSRExportToWkt(srs, &text) == OGRERR_NONE && text != nullptr) out = text;
    CPLFree(text);
  }
  OSRDestroySpatialReference(srs);
  return out;
}

bool failRead(const char* format, const char* path) {
  fail(format, path);
  return false;
}

// Tests the dataset against the grid size and stores its georeference as the
// ASCII reader stores a header's; no data becomes the model's.
bool readRasterHeader(void* ds, const char* path, int rows, int cols, GridHeader& header) {
  if (GDALGetRasterCount(ds) != 1) {
    fail("Data file %s holds %d grids (bands or variables); an input grid file holds one.\n", path,
         GDALGetRasterCount(ds));
    return false;
  }
  if (GDALGetRasterXSize(ds) != cols)
    return failRead("Invalid number of columns in data file %s\n", path);
  if (GDALGetRasterYSize(ds) != rows)
    return failRead("Invalid number of rows in data file %s.\n", path);
  double gt[6];
  if (GDALGetGeoTransform(ds, gt) != CE_None)
    return failRead("Data file %s has no georeference.\n", path);
  if (gt[2] != 0.0 || gt[4] != 0.0 || !(gt[5] < 0.0))
    return failRead("Data file %s is not north up (rotated or flipped).\n", path);
  // Cell sizes taken from NetCDF coordinates may differ in the last digits.
  if (std::fabs(gt[1] + gt[5]) > 1e-9 * std::fabs(gt[1])) {
    fail("Data file %s has cells that are not square (%.9g by %.9g).\n", path, gt[1], -gt[5]);
    return false;
  }
  header.rows = rows;
  header.cols = cols;
  header.xll = gt[0];
  header.yll = gt[3] + static_cast<double>(rows) * gt[5];
  header.cellSize = gt[1];
  header.noData = codes::kNoData;
  return true;
}

// Converts one band value: no data becomes the model's, anything else must
// be a whole number in int range.
struct CellValues {
  bool hasNoData = false;
  double noDataValue = 0;
  bool take(double v, int& out) const {
    if (hasNoData && (v == noDataValue || (std::isnan(v) && std::isnan(noDataValue)))) {
      out = codes::kNoData;
      return true;
    }
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) return false;
    out = static_cast<int>(v);
    return true;
  }
};

bool integerBand(GDALDataType t) {
  return t == GDT_Byte || t == GDT_Int16 || t == GDT_UInt16 || t == GDT_Int32;
}

struct ReadOutcome {
  enum Status { kOk, kInvalid, kFailed } status = kOk;
  std::string message;
};

// Reads rows of a band into the target, converted: windows of whole
// blocks, at most a few MiB each, so that every block is decoded once.
struct BandReader {
  BandReader(int gridRows, int gridCols, const CellTarget& target, GDALRasterBandH first)
      : target(target), band(first), rows_(gridRows), cols_(gridCols) {
    int has = 0;
    values.noDataValue = GDALGetRasterNoDataValue(first, &has);
    values.hasNoData = has != 0;
    asInt = integerBand(GDALGetRasterDataType(first));
    // An integer band's no data value compared as an int (one that no cell
    // can hold compares as nothing).
    intNoData = values.hasNoData && values.noDataValue == std::floor(values.noDataValue) &&
                std::fabs(values.noDataValue) <= 2147483647.0;
    if (intNoData) noDataInt = static_cast<int>(values.noDataValue);
    int blockX = 0, blockY = 0;
    GDALGetBlockSize(first, &blockX, &blockY);
    const size_t cols = static_cast<size_t>(cols_), rows = static_cast<size_t>(rows_);
    const size_t bx = blockX > 0 ? std::min(cols, static_cast<size_t>(blockX)) : cols;
    strip = blockY > 0 ? std::min(rows, static_cast<size_t>(blockY)) : 1;
    constexpr size_t kBudget = size_t{8} << 20;
    width = cols;
    if (strip * cols * sizeof(double) > kBudget)
      width = std::min(cols, std::max(bx, kBudget / (strip * sizeof(double)) / bx * bx));
    else
      while (strip * 2 * cols * sizeof(double) <= kBudget && strip * 2 <= rows) strip *= 2;
  }

  ReadOutcome read(GDALRasterBandH from, size_t firstRow, size_t endRow) const {
    std::vector<int> ints(asInt ? strip * width : 0);
    std::vector<double> reals(asInt ? 0 : strip * width);
    const size_t cols = static_cast<size_t>(cols_), nr = static_cast<size_t>(rows_);
    for (size_t r0 = firstRow; r0 < endRow; r0 += strip) {
      const size_t n = std::min(strip, endRow - r0);
      for (size_t c0 = 0; c0 < cols; c0 += width) {
        const size_t w = std::min(width, cols - c0);
        const int x = static_cast<int>(c0), y = static_cast<int>(r0);
        const int wi = static_cast<int>(w), ni = static_cast<int>(n);
        const CPLErr err =
            asInt ? GDALRasterIO(from, GF_Read, x, y, wi, ni, ints.data(), wi, ni, GDT_Int32, 0, 0)
                  : GDALRasterIO(from, GF_Read, x, y, wi, ni, reals.data(), wi, ni, GDT_Float64, 0,
                                 0);
        if (err != CE_None) return {ReadOutcome::kFailed, CPLGetLastErrorMsg()};
        for (size_t i = 0; i < n; ++i) {
          const size_t r = r0 + i;
          for (size_t j = 0; j < w; ++j) {
            int v;
            if (asInt) {
              v = ints[i * w + j];
              if (intNoData && v == noDataInt) v = codes::kNoData;
            } else if (!values.take(reals[i * w + j], v)) {
              return {ReadOutcome::kInvalid, std::string()};
            }
            if (target.narrowRows != nullptr)
              target.narrowRows[r][c0 + j] = saturated16(v);
            else if (target.rows != nullptr)
              target.rows[r][c0 + j] = v;
            else
              target.columns[(c0 + j) * nr + r] = target.column(v);
          }
        }
      }
    }
    return {};
  }

  const CellTarget& target;
  GDALRasterBandH band;
  CellValues values;
  bool asInt = false, intNoData = false;
  int noDataInt = 0;
  size_t strip = 1, width = 1;
  int rows_, cols_;
};

int readRaster(const char* path, int rows, int cols, const CellTarget& target, GridHeader& header,
               int threadCount, bool* headerRead) {
  {
    bool refused = false;
    File probe = openInput(path, refused);
    if (!probe) {
      if (!refused) fail("Can't open data file %s\n", path);
      return -1;
    }
  }
  QuietGdal quiet;
  Dataset ds = openRaster(path);
  if (!ds) {
    fail("Data file %s is not a GeoTIFF or NetCDF grid that GDAL can read.\n", path);
    return -1;
  }
  if (!readRasterHeader(ds.get(), path, rows, cols, header)) return -1;
  if (headerRead != nullptr) *headerRead = true;
  if (!target.hasCells()) return 0;
  if (rows <= 0 || cols <= 0) return 0;
  BandReader reader(rows, cols, target, GDALGetRasterBand(ds.get(), 1));
  // Each part of the rows on a thread of its own, with a dataset of its own
  // (one is not to be shared between threads); the cells do not depend on
  // how the rows are split.
  const size_t nr = static_cast<size_t>(rows);
  const size_t strips = (nr + reader.strip - 1) / reader.strip;
  // GDAL serialises every NetCDF call behind one lock: parts would only wait.
  const bool serial =
      std::strcmp(GDALGetDriverShortName(GDALGetDatasetDriver(ds.get())), "netCDF") == 0;
  std::vector<ReadOutcome> outcomes(static_cast<size_t>(serial ? 1 : std::max(threadCount, 1)));
  const int parts = forEachRowPart(
      strips, reader.strip * static_cast<size_t>(cols), serial ? 1 : threadCount,
      [&](size_t begin, size_t end, int part) {
        ReadOutcome& out = outcomes[static_cast<size_t>(part)];
        if (part == 0) {
          out = reader.read(reader.band, begin * reader.strip, std::min(nr, end * reader.strip));
          return;
        }
        QuietGdal partQuiet;
        Dataset own = openRaster(path);
        if (!own) {
          out = {ReadOutcome::kFailed, "the file could not be opened again"};
          return;
        }
        out = reader.read(GDALGetRasterBand(own.get(), 1), begin * reader.strip,
                          std::min(nr, end * reader.strip));
      });
  outcomes.resize(static_cast<size_t>(parts));
  for (const ReadOutcome& out : outcomes) {
    if (out.status == ReadOutcome::kFailed) {
      fail("Could not read data file %s: %s\n", path, out.message.c_str());
      return -1;
    }
  }
  for (const ReadOutcome& out : outcomes) {
    if (out.status == ReadOutcome::kInvalid) {
      fail("Invalid value in data file %s\n", path);
      return -1;
    }
  }
  return 0;
}

// Writes a tiled, compressed GeoTIFF: 16-bit cells when every one fits
// (state codes and suitability do), DEFLATE with horizontal differencing,
// which every GIS tool reads.
template <typename T>
bool writeGeoTiff(const char* path, T** mat, const GridHeader& h, const std::string& wkt,
                  int threadCount, std::string& message) {
  auto failed = [&message, path](const char* format) {
    message.clear();
    composeMessage(message, format, path);
    return false;
  };
  QuietGdal quiet;
  registerDrivers();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) return failed("Can't open data file %s for writing.\n");
  const size_t rows = static_cast<size_t>(h.rows > 0 ? h.rows : 0);
  const size_t cols = static_cast<size_t>(h.cols > 0 ? h.cols : 0);
  bool narrow = h.noData >= -32768 && h.noData <= 32767;
  if constexpr (sizeof(T) > sizeof(std::int16_t))
    for (size_t r = 0; r < rows && narrow; ++r)
      for (size_t c = 0; c < cols; ++c)
        if (mat[r][c] < -32768 || mat[r][c] > 32767) {
          narrow = false;
          break;
        }
  const std::string threads = "NUM_THREADS=" + std::to_string(threadCount > 1 ? threadCount : 1);
  const char* options[] = {"TILED=YES",   "BLOCKXSIZE=256",   "BLOCKYSIZE=256", "COMPRESS=DEFLATE",
                           "PREDICTOR=2", "BIGTIFF=IF_SAFER", threads.c_str(),  nullptr};
  Dataset ds(GDALCreate(driver, path, h.cols > 0 ? h.cols : 1, h.rows > 0 ? h.rows : 1, 1,
                        narrow ? GDT_Int16 : GDT_Int32, options));
  if (!ds) return failed("Can't open data file %s for writing.\n");
  double gt[6] = {h.xll, h.cellSize, 0.0, h.yll + static_cast<double>(h.rows) * h.cellSize,
                  0.0,   -h.cellSize};
  GDALSetGeoTransform(ds.get(), gt);
  if (!wkt.empty()) GDALSetProjection(ds.get(), wkt.c_str());
  GDALRasterBandH band = GDALGetRasterBand(ds.get(), 1);
  GDALSetRasterNoDataValue(band, h.noData);
  // Tile by tile, around GDAL's block cache, which would otherwise hold a
  // row of tiles (or all of them) beside the run's grids.
  constexpr size_t kTile = 256;
  std::vector<std::int16_t> narrowTile(narrow ? kTile * kTile : 0);
  std::vector<int> wideTile(narrow ? 0 : kTile * kTile);
  bool ok = true;
  for (size_t r0 = 0; r0 < rows && ok; r0 += kTile) {
    for (size_t c0 = 0; c0 < cols && ok; c0 += kTile) {
      const size_t nr = std::min(kTile, rows - r0), nc = std::min(kTile, cols - c0);
      // Cells beyond the grid's edge are written as no data.
      if (nr < kTile || nc < kTile) {
        std::fill(narrowTile.begin(), narrowTile.end(), static_cast<std::int16_t>(h.noData));
        std::fill(wideTile.begin(), wideTile.end(), h.noData);
      }
      for (size_t i = 0; i < nr; ++i) {
        const T* from = mat[r0 + i] + c0;
        if (narrow)
          for (size_t j = 0; j < nc; ++j)
            narrowTile[i * kTile + j] = static_cast<std::int16_t>(from[j]);
        else
          std::copy(from, from + nc, wideTile.data() + i * kTile);
      }
      void* tile = narrow ? static_cast<void*>(narrowTile.data()) : wideTile.data();
      ok = GDALWriteBlock(band, static_cast<int>(c0 / kTile), static_cast<int>(r0 / kTile), tile) ==
           CE_None;
    }
  }
  GDALClose(ds.release());
  if (!ok || CPLGetLastErrorType() >= CE_Failure)
    return failed("Could not write data file %s completely.\n");
  return true;
}

#endif

}  // namespace

bool rasterSupport() {
#if defined(SPORVEL_HAVE_GDAL)
  return true;
#else
  return false;
#endif
}

bool isRasterName(const char* path) {
  const std::string p = path != nullptr ? path : "";
  return endsWith(p, ".tif") || endsWith(p, ".tiff") || endsWith(p, ".nc");
}

std::string inputGridFile(const std::string& path) {
  if (!endsWith(path, ".asc") || exists(path)) return path;
  const std::string base = path.substr(0, path.size() - 4);
  for (const char* extension : {".tif", ".tiff", ".nc"}) {
    const std::string other = base + extension;
    if (exists(other)) return other;
  }
  return path;
}

int readRasterGrid(const char* path, int rows, int cols, const CellTarget& target,
                   GridHeader& header, int threadCount, bool* headerRead) {
  if (headerRead != nullptr) *headerRead = false;
#if defined(SPORVEL_HAVE_GDAL)
  return readRaster(path, rows, cols, target, header, threadCount, headerRead);
#else
  (void)rows;
  (void)cols;
  (void)target;
  (void)header;
  (void)threadCount;
  fail("Can't read data file %s: GeoTIFF and NetCDF grids need Sporvel built with GDAL.\n", path);
  return -1;
#endif
}

bool readRasterSize(const char* path, int& rows, int& cols) {
#if defined(SPORVEL_HAVE_GDAL)
  QuietGdal quiet;
  bool refused = false;
  if (!File(platform::openRegularForReading(path, refused))) return false;
  Dataset ds = openRaster(path);
  if (!ds) return false;
  rows = GDALGetRasterYSize(ds.get());
  cols = GDALGetRasterXSize(ds.get());
  return true;
#else
  (void)path;
  (void)rows;
  (void)cols;
  return false;
#endif
}

GridFormat outputFormatSetting() { return static_cast<GridFormat>(outputFormatSet.load()); }

bool OutputGrids::prepare() {
  format_ = outputFormatSetting();
  prj_.clear();
  wkt_.clear();
  if (format_ == GridFormat::kGeoTiff && !rasterSupport()) {
    fail("GeoTIFF output is not available: this Sporvel was built without GDAL.\n");
    return false;
  }
  // The CRS comes from the first input that states one: the initial
  // distribution, then the barrier, then the suitability grids in step
  // order (all describe the same cells, so the first is as good as any).
  std::vector<std::string> bases{std::string(iniDist) + ".asc"};
  if (useBarrier) bases.push_back(std::string(barrier) + ".asc");
  for (int j = 1; j <= envChgSteps; ++j)
    bases.push_back(std::string(hsMap) + std::to_string(j) + ".asc");
  for (const std::string& grid : bases) {
    const std::string prj = sidecarOf(grid);
    if (exists(prj)) {
      if (!readWhole(prj, prj_)) {
        fail("Can't read the projection file %s\n", prj.c_str());
        return false;
      }
#if defined(SPORVEL_HAVE_GDAL)
      if (format_ == GridFormat::kGeoTiff) {
        QuietGdal quiet;
        wkt_ = wktOfPrj(prj_);
        if (wkt_.empty()) {
          fail("The projection file %s holds no CRS that GDAL can read.\n", prj.c_str());
          return false;
        }
      }
#endif
      return true;
    }
#if defined(SPORVEL_HAVE_GDAL)
    // A raster input carries its CRS inside; ASCII outputs get it as a .prj.
    const std::string file = inputGridFile(grid);
    if (isRasterName(file.c_str())) {
      QuietGdal quiet;
      Dataset ds = openRaster(file.c_str());
      const char* wkt = ds ? GDALGetProjectionRef(ds.get()) : nullptr;
      if (wkt != nullptr && *wkt != '\0') {
        wkt_ = wkt;
        prj_ = esriWkt(wkt);
        return true;
      }
    }
#endif
  }
  return true;
}

const char* OutputGrids::extension() const {
  return format_ == GridFormat::kGeoTiff ? ".tif" : ".asc";
}

template <typename T>
bool OutputGrids::writeCells(const char* path, T** mat, const GridHeader& given, int threadCount,
                             std::string& message) const {
  const GridHeader header = given.forOutput();
  if (format_ == GridFormat::kGeoTiff) {
#if defined(SPORVEL_HAVE_GDAL)
    try {
      return writeGeoTiff(path, mat, header, wkt_, threadCount, message);
    } catch (...) {
      message.clear();
      composeMessage(message, "Not enough memory to write data file %s\n", path);
      return false;
    }
#endif
  }
  if (!writeGridQuietly(path, mat, header, kGridChunkSize, threadCount, message)) return false;
  const std::string sidecar = sidecarOf(path);
  if (prj_.empty()) {
    // A sidecar left by an earlier run would claim a CRS these cells lack.
    if (exists(sidecar)) std::remove(sidecar.c_str());
    return true;
  }
  File file = openFile(sidecar.c_str(), "wb");
  const bool written = file && std::fwrite(prj_.data(), 1, prj_.size(), file.get()) == prj_.size();
  if (!closeWritten(file) || !written) {
    message.clear();
    composeMessage(message, "Could not write data file %s completely.\n", sidecar.c_str());
    return false;
  }
  return true;
}

bool OutputGrids::write(const char* path, int** mat, const GridHeader& header, int threadCount,
                        std::string& message) const {
  return writeCells(path, mat, header, threadCount, message);
}

bool OutputGrids::write(const char* path, std::int16_t** mat, const GridHeader& header,
                        int threadCount, std::string& message) const {
  return writeCells(path, mat, header, threadCount, message);
}

int OutputGrids::write(const char* path, int** mat, const GridHeader& header) const {
  std::string message;
  if (write(path, mat, header, threads::count(), message)) return 0;
  fail("%s", message.c_str());
  return -1;
}

int OutputGrids::write(const char* path, std::int16_t** mat, const GridHeader& header) const {
  std::string message;
  if (write(path, mat, header, threads::count(), message)) return 0;
  fail("%s", message.c_str());
  return -1;
}

}  // namespace sporvel

extern "C" void svSetOutputFormat(int* format, int* available) {
  const bool gtiff = format != nullptr && *format == 1;
  sporvel::outputFormatSet.store(gtiff ? 1 : 0);
  if (available != nullptr) *available = !gtiff || sporvel::rasterSupport() ? 1 : 0;
}
