// Grids beside the ASCII format: GeoTIFF and NetCDF inputs standing in for
// missing ASCII grids, GeoTIFF outputs, and the .prj that carries the
// inputs' CRS to the outputs. The rasters are made from the example's ASCII
// grids with GDAL itself, so a run on them must give the ASCII run's bytes.
#include "grid/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "grid/ascii.h"
#include "grid/grid.h"
#include "narrow_read.h"
#include "params/params.h"
#include "run_support.h"
#include "sporvel.h"
#include "test_support.h"
#include "threads/threads.h"

#if defined(SPORVEL_HAVE_GDAL)
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::RunOutput;
using testsupport::TempDir;
using testsupport::writeFile;

const fs::path kExample = fs::path(SPORVEL_FIXTURES) / ".." / ".." / ".." / "inst" / "extdata";
const char* const kInputs[] = {"iniDist", "barrier", "hs1", "hs2", "hs3", "hs4"};

// The example with every step grid written, its outputs going to "out".
void copyExample(const TempDir& dir) {
  for (const char* name : kInputs)
    fs::copy_file(kExample / (std::string(name) + ".asc"), dir.file(std::string(name) + ".asc"));
  std::string params = readFile((kExample / "example_params.txt").string());
  params.replace(params.find("fullOutput false"), 16, "fullOutput true");
  params.replace(params.find("simulName example"), 17, "simulName out");
  writeFile(dir.file("params.txt"), params);
}

void setFormat(int format) {
  int available = 0;
  svSetOutputFormat(&format, &available);
}

RunOutput run(const TempDir& dir, int format = 0) {
  setFormat(format);
  RunOutput out = testsupport::runMigrationIn(dir.file(""), "params.txt", 7);
  setFormat(0);
  return out;
}

// Reads a grid file with the library's reader at the example's size; the
// console text in message.
std::vector<int> readCells(const std::string& path, int rows, int cols, int& result,
                           std::string& message) {
  nrRows = rows;
  nrCols = cols;
  sporvel::IntGrid grid;
  EXPECT_TRUE(grid.allocate(rows, cols));
  sporvel::console::beginCapture();
  result = readMat(path.c_str(), grid.rows());
  message = sporvel::console::takeCapture();
  return std::vector<int>(grid.cells(), grid.cells() + grid.cellCount());
}

const char* const kPrj =
    "PROJCS[\"WGS_1984_UTM_Zone_32N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

using testsupport::expectNarrowReadAgrees;

#if defined(SPORVEL_HAVE_GDAL)

struct Quiet {
  Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~Quiet() { CPLPopErrorHandler(); }
};

// gdal_translate's options, as its command line takes them.
void translate(const std::string& from, const std::string& to, std::vector<std::string> args) {
  Quiet quiet;
  GDALAllRegister();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALTranslateOptions* options = GDALTranslateOptionsNew(argv.data(), nullptr);
  ASSERT_NE(options, nullptr);
  GDALDatasetH src = GDALOpen(from.c_str(), GA_ReadOnly);
  ASSERT_NE(src, nullptr) << from;
  int failed = 0;
  GDALDatasetH dst = GDALTranslate(to.c_str(), src, options, &failed);
  GDALTranslateOptionsFree(options);
  ASSERT_NE(dst, nullptr) << to;
  GDALClose(dst);
  GDALClose(src);
  ASSERT_EQ(failed, 0);
}

// A one-band raster of the given cells (row after row) and geotransform.
void makeRaster(const std::string& path, const char* driver, GDALDataType type, int rows, int cols,
                const std::vector<double>& cells, const double* gt, const double* noDataValue,
                int bands = 1) {
  Quiet quiet;
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName(driver), path.c_str(), cols, rows, bands, type, nullptr);
  ASSERT_NE(ds, nullptr) << path;
  GDALSetGeoTransform(ds, const_cast<double*>(gt));
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    if (noDataValue != nullptr) GDALSetRasterNoDataValue(band, *noDataValue);
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, cols, rows, const_cast<double*>(cells.data()),
                           cols, rows, GDT_Float64, 0, 0),
              CE_None);
  }
  GDALClose(ds);
}

struct Variant {
  const char* name;
  std::vector<std::string> args;
  const char* extension;
};

// Every input as a raster of each kind, the ASCII files gone: the run gives
// the ASCII run's files, byte for byte, whatever the cell type and format.
TEST(RasterInputs, RunsGiveTheAsciiRunsBytes) {
  TempDir ascii;
  copyExample(ascii);
  const RunOutput expected = run(ascii);
  ASSERT_EQ(expected.result, 4) << expected.console;
  const std::vector<Variant> variants = {
      {"GeoTIFF, Int16, tiled, DEFLATE",
       {"-of", "GTiff", "-ot", "Int16", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"},
       ".tif"},
      {"GeoTIFF, Float32, no data NaN",
       {"-of", "GTiff", "-ot", "Float32", "-a_nodata", "nan"},
       ".tif"},
      {"GeoTIFF, Int32, as .tiff", {"-of", "GTiff", "-ot", "Int32"}, ".tiff"},
      {"NetCDF, Int32", {"-of", "netCDF", "-ot", "Int32"}, ".nc"},
      {"NetCDF, Float64", {"-of", "netCDF", "-ot", "Float64"}, ".nc"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    TempDir dir;
    copyExample(dir);
    for (const char* name : kInputs) {
      const std::string asc = dir.file(std::string(name) + ".asc");
      translate(asc, dir.file(std::string(name) + v.extension), v.args);
      fs::remove(asc);
    }
    const RunOutput got = run(dir);
    ASSERT_EQ(got.result, 4) << got.console;
    EXPECT_EQ(got.console, expected.console);
    EXPECT_EQ(got.files, expected.files);
  }
}

// An ASCII grid that exists is read even with a raster beside it (one of
// the wrong size here), so existing parameter files and folders keep their
// results.
TEST(RasterInputs, AnAsciiGridBeatsARasterBesideIt) {
  TempDir dir;
  copyExample(dir);
  const RunOutput expected = run(dir);
  const double gt[6] = {0, 1, 0, 3, 0, -1};
  makeRaster(dir.file("hs2.tif"), "GTiff", GDT_Int16, 3, 3, std::vector<double>(9, 0), gt, nullptr);
  const RunOutput got = run(dir);
  EXPECT_EQ(got.result, 4) << got.console;
  EXPECT_EQ(got.files, expected.files);
}

struct BadRaster {
  const char* name;
  int rows, cols;
  std::vector<double> cells;
  double gt[6];
  bool hasNoData;
  double noDataValue;
  int bands;
  const char* message;  // %s: the file
};

// The refusals, with the ASCII reader's messages where one applies.
TEST(RasterInputs, BadRastersAreRefusedWithAMessage) {
  const std::vector<BadRaster> cases = {
      {"columns",
       2,
       4,
       std::vector<double>(8, 1),
       {0, 1, 0, 2, 0, -1},
       false,
       0,
       1,
       "Invalid number of columns in data file %s\n"},
      {"rows",
       3,
       3,
       std::vector<double>(9, 1),
       {0, 1, 0, 3, 0, -1},
       false,
       0,
       1,
       "Invalid number of rows in data file %s.\n"},
      {"fraction",
       2,
       3,
       {1, 2, 3, 4, 5.5, 6},
       {0, 1, 0, 2, 0, -1},
       false,
       0,
       1,
       "Invalid value in data file %s\n"},
      {"beyond int",
       2,
       3,
       {1, 2, 3, 4, 3e9, 6},
       {0, 1, 0, 2, 0, -1},
       false,
       0,
       1,
       "Invalid value in data file %s\n"},
      {"NaN that is not no data",
       2,
       3,
       {1, 2, 3, 4, NAN, 6},
       {0, 1, 0, 2, 0, -1},
       true,
       -1,
       1,
       "Invalid value in data file %s\n"},
      {"rotated",
       2,
       3,
       std::vector<double>(6, 1),
       {0, 1, 0.1, 2, 0, -1},
       false,
       0,
       1,
       "Data file %s is not north up (rotated or flipped).\n"},
      {"south up",
       2,
       3,
       std::vector<double>(6, 1),
       {0, 1, 0, 0, 0, 1},
       false,
       0,
       1,
       "Data file %s is not north up (rotated or flipped).\n"},
      {"not square",
       2,
       3,
       std::vector<double>(6, 1),
       {0, 1, 0, 4, 0, -2},
       false,
       0,
       1,
       "Data file %s has cells that are not square (1 by 2).\n"},
      {"two bands",
       2,
       3,
       std::vector<double>(6, 1),
       {0, 1, 0, 2, 0, -1},
       false,
       0,
       2,
       "Data file %s holds 2 grids (bands or variables); an input grid file holds one.\n"},
  };
  for (const BadRaster& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("grid.tif");
    makeRaster(path, "GTiff", GDT_Float64, c.rows, c.cols, c.cells, c.gt,
               c.hasNoData ? &c.noDataValue : nullptr, c.bands);
    int result = 0;
    std::string message;
    readCells(path, 2, 3, result, message);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message, testsupport::withPath(c.message, path));
    expectNarrowReadAgrees(path, 2, 3);
  }
  TempDir dir;
  writeFile(dir.file("text.tif"), "ncols 3\nnrows 2\n");
  int result = 0;
  std::string message;
  readCells(dir.file("text.tif"), 2, 3, result, message);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(message, "Data file " + dir.file("text.tif") +
                         " is not a GeoTIFF or NetCDF grid that GDAL can read.\n");
  expectNarrowReadAgrees(dir.file("text.tif"), 2, 3);
  // Nothing under any name: the ASCII name is the one reported.
  readCells(dir.file("none.asc"), 2, 3, result, message);
  EXPECT_EQ(message, "Can't open data file " + dir.file("none.asc") + "\n");
  expectNarrowReadAgrees(dir.file("none.asc"), 2, 3);
}

// No data of any kind becomes the model's -9999, the georeference the
// header's; through the name the run gives (.asc) as through the file's own.
TEST(RasterInputs, NoDataBecomesTheModelsAndTheGeoreferenceIsStored) {
  struct Case {
    const char* name;
    const char* driver;
    GDALDataType type;
    double noDataValue;
    const char* extension;
  };
  const std::vector<Case> cases = {
      {"Byte 255", "GTiff", GDT_Byte, 255, ".tif"},
      {"Int16 -32768", "GTiff", GDT_Int16, -32768, ".tif"},
      {"Float32 lowest", "GTiff", GDT_Float32, -3.4028234663852886e38, ".tif"},
      {"Float64 NaN", "GTiff", GDT_Float64, NAN, ".tif"},
      {"NetCDF Int16 fill", "netCDF", GDT_Int16, -32767, ".nc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const double gt[6] = {600000, 250, 0, 201000, 0, -250};
    makeRaster(dir.file(std::string("g") + c.extension), c.driver, c.type, 2, 3,
               {0, c.noDataValue, 1, c.noDataValue, 7, 100}, gt, &c.noDataValue);
    int result = 0;
    std::string message;
    noData = 0;
    const std::vector<int> cells = readCells(dir.file("g.asc"), 2, 3, result, message);
    ASSERT_EQ(result, 0) << message;
    EXPECT_EQ(cells, (std::vector<int>{0, -9999, 1, -9999, 7, 100}));
    EXPECT_EQ(expectNarrowReadAgrees(dir.file("g.asc"), 2, 3),
              (std::vector<std::int16_t>{0, -9999, 1, -9999, 7, 100}));
    EXPECT_EQ(noData, -9999);
    EXPECT_DOUBLE_EQ(xllCorner, 600000);
    EXPECT_DOUBLE_EQ(yllCorner, 200500);
    EXPECT_DOUBLE_EQ(cellSize, 250);
  }
}

// Rows split over threads (each with a dataset of its own) and wide grids
// read in windows of tiles give the cells of one sequential read, and a bad
// cell in the last part is reported as in the first.
TEST(RasterInputs, PartsAndWindowsReadTheSameCells) {
  const int rows = 300, cols = 5000;
  std::vector<double> cells(static_cast<size_t>(rows) * cols);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<double>((i * 7919) % 3001);
  const double gt[6] = {0, 1, 0, 300, 0, -1};
  std::vector<int> expected(cells.begin(), cells.end());
  for (const char* layout : {"TILED=YES", "TILED=NO"}) {
    SCOPED_TRACE(layout);
    TempDir dir;
    makeRaster(dir.file("plain.tif"), "GTiff", GDT_Float32, rows, cols, cells, gt, nullptr);
    translate(dir.file("plain.tif"), dir.file("g.tif"), {"-co", layout, "-co", "COMPRESS=DEFLATE"});
    std::vector<double> bad = cells;
    bad.back() = 0.5;
    makeRaster(dir.file("bad.tif"), "GTiff", GDT_Float32, rows, cols, bad, gt, nullptr);
    for (int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      svSetThreads(&threads);
      sporvel::threads::setMinimumShare(threads == 1 ? 0 : 1000);
      int result = 0;
      std::string message;
      EXPECT_EQ(readCells(dir.file("g.tif"), rows, cols, result, message), expected);
      EXPECT_EQ(result, 0) << message;
      readCells(dir.file("bad.tif"), rows, cols, result, message);
      EXPECT_EQ(message, "Invalid value in data file " + dir.file("bad.tif") + "\n");
      expectNarrowReadAgrees(dir.file("g.tif"), rows, cols);
      expectNarrowReadAgrees(dir.file("bad.tif"), rows, cols);
      sporvel::threads::setMinimumShare(0);
      int reset = 0;
      svSetThreads(&reset);
    }
  }
}

// Values beyond int16 reach 16-bit rows saturated, from integer and real
// bands alike; a no data value beyond int16 is still no data.
TEST(RasterInputs, ValuesBeyondInt16AreSaturatedInSixteenBitRows) {
  struct Case {
    const char* name;
    const char* driver;
    GDALDataType type;
    const char* extension;
  };
  const std::vector<Case> cases = {
      {"GeoTIFF Int32", "GTiff", GDT_Int32, ".tif"},
      {"GeoTIFF Float64", "GTiff", GDT_Float64, ".tif"},
      {"NetCDF Int32", "netCDF", GDT_Int32, ".nc"},
      {"NetCDF Float64", "netCDF", GDT_Float64, ".nc"},
  };
  const double gt[6] = {0, 1, 0, 2, 0, -1};
  const double noDataValue = 99999;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(std::string("g") + c.extension);
    makeRaster(path, c.driver, c.type, 2, 4,
               {32767, 32768, -32768, -32769, 2147483647, -2147483648.0, noDataValue, 5}, gt,
               &noDataValue);
    EXPECT_EQ(expectNarrowReadAgrees(path, 2, 4),
              (std::vector<std::int16_t>{32767, 32767, -32768, -32768, 32767, -32768, -9999, 5}));
  }
}

std::string authorityCode(const char* wkt) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt);
  std::string code;
  if (srs != nullptr && OSRAutoIdentifyEPSG(srs) == OGRERR_NONE) {
    const char* c = OSRGetAuthorityCode(srs, nullptr);
    if (c != nullptr) code = c;
  }
  if (srs != nullptr) OSRDestroySpatialReference(srs);
  return code;
}

struct TiffFacts {
  int rows = 0, cols = 0;
  std::vector<int> cells;
  double gt[6] = {};
  double noData = 0;
  std::string compression, wkt;
  int blockX = 0, blockY = 0;
};

TiffFacts readTiff(const std::string& path) {
  Quiet quiet;
  TiffFacts f;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  EXPECT_NE(ds, nullptr) << path;
  if (ds == nullptr) return f;
  f.rows = GDALGetRasterYSize(ds);
  f.cols = GDALGetRasterXSize(ds);
  GDALGetGeoTransform(ds, f.gt);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  f.noData = GDALGetRasterNoDataValue(band, nullptr);
  GDALGetBlockSize(band, &f.blockX, &f.blockY);
  const char* c = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE");
  f.compression = c != nullptr ? c : "";
  f.wkt = GDALGetProjectionRef(ds);
  f.cells.resize(static_cast<size_t>(f.rows) * f.cols);
  EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, f.cols, f.rows, f.cells.data(), f.cols, f.rows,
                         GDT_Int32, 0, 0),
            CE_None);
  GDALClose(ds);
  return f;
}

// GeoTIFF outputs: the final and every step grid, tiled and compressed, with
// the ASCII run's cells, georeference, no data and the .prj's CRS; the same
// bytes for one thread as for four.
TEST(RasterOutputs, GeoTiffGridsHoldTheAsciiRunsCells) {
  TempDir ascii;
  copyExample(ascii);
  writeFile(ascii.file("iniDist.prj"), kPrj);
  const RunOutput expected = run(ascii);
  ASSERT_EQ(expected.result, 4) << expected.console;
  std::vector<std::string> tiffBytes;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    svSetThreads(&threads);
    TempDir dir;
    copyExample(dir);
    writeFile(dir.file("iniDist.prj"), kPrj);
    const RunOutput got = run(dir, 1);
    int reset = 0;
    svSetThreads(&reset);
    ASSERT_EQ(got.result, 4) << got.console;
    EXPECT_EQ(got.console, expected.console);
    std::string bytes;
    size_t grids = 0;
    for (const auto& [name, text] : expected.files) {
      if (name.size() < 4 || name.substr(name.size() - 4) != ".asc") continue;
      ++grids;
      const std::string tif = name.substr(0, name.size() - 4) + ".tif";
      const TiffFacts f = readTiff(dir.file("out/" + tif));
      int result = 0;
      std::string message;
      const std::vector<int> cells =
          readCells(ascii.file("out/" + name), f.rows, f.cols, result, message);
      ASSERT_EQ(result, 0) << message;
      EXPECT_EQ(f.cells, cells) << tif;
      EXPECT_EQ(f.rows, 60);
      EXPECT_EQ(f.cols, 80);
      EXPECT_DOUBLE_EQ(f.gt[0], xllCorner);
      EXPECT_DOUBLE_EQ(f.gt[3], yllCorner + 60 * cellSize);
      EXPECT_DOUBLE_EQ(f.gt[1], cellSize);
      EXPECT_DOUBLE_EQ(f.gt[5], -cellSize);
      EXPECT_EQ(f.noData, -9999);
      EXPECT_EQ(f.compression, "DEFLATE");
      EXPECT_EQ(f.blockX, 256);
      EXPECT_EQ(f.blockY, 256);
      EXPECT_EQ(authorityCode(f.wkt.c_str()), "32632") << tif;
      EXPECT_FALSE(fs::exists(dir.file("out/" + name))) << name;
      bytes += readFile(dir.file("out/" + tif));
    }
    EXPECT_EQ(grids, 21u);  // 20 steps and the final grid
    // The statistics and summaries do not depend on the format.
    for (const auto& file : got.files) {
      if (file.first.find(".txt") == std::string::npos) continue;
      bool found = false;
      for (const auto& e : expected.files) found = found || e == file;
      EXPECT_TRUE(found) << file.first;
    }
    tiffBytes.push_back(bytes);
  }
  EXPECT_EQ(tiffBytes[0], tiffBytes[1]);
}

// Grids over several tiles with partial ones at the edges, in 16 bits when
// every cell fits and in 32 when one does not, read back as written.
TEST(RasterOutputs, TilesAtTheEdgesAndWideCellsComeBackAsWritten) {
  for (int spread : {30000, 70000}) {
    SCOPED_TRACE(spread);
    TempDir dir;
    const sporvel::GridHeader header{300, 520, 10.5, -20, 0.25, -9999};
    sporvel::IntGrid grid;
    ASSERT_TRUE(grid.allocate(300, 520));
    for (size_t i = 0; i < grid.cellCount(); ++i)
      grid.cells()[i] = i % 97 == 0 ? -9999 : static_cast<int>((i * 7919) % spread) - 1000;
    setFormat(1);
    sporvel::OutputGrids outputs;
    ASSERT_TRUE(outputs.prepare());
    setFormat(0);
    const std::string path = dir.file("g.tif");
    ASSERT_EQ(outputs.write(path.c_str(), grid.rows(), header), 0);
    int result = 0;
    std::string message;
    const std::vector<int> cells = readCells(path, 300, 520, result, message);
    ASSERT_EQ(result, 0) << message;
    EXPECT_EQ(cells, std::vector<int>(grid.cells(), grid.cells() + grid.cellCount()));
    Quiet quiet;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)),
              spread == 30000 ? GDT_Int16 : GDT_Int32);
    GDALClose(ds);
    EXPECT_DOUBLE_EQ(xllCorner, 10.5);
    EXPECT_DOUBLE_EQ(yllCorner, -20);
    EXPECT_DOUBLE_EQ(cellSize, 0.25);
    // Tiles compressed on several threads land in the same bytes.
    std::string message4;
    ASSERT_TRUE(outputs.write(dir.file("g4.tif").c_str(), grid.rows(), header, 4, message4));
    EXPECT_EQ(readFile(dir.file("g4.tif")), readFile(path));
  }
}

// A GeoTIFF input's own CRS reaches ASCII outputs as a .prj and GeoTIFF
// outputs inside.
TEST(RasterOutputs, ARasterInputsCrsReachesTheOutputs) {
  for (int format : {0, 1}) {
    SCOPED_TRACE(format);
    TempDir dir;
    copyExample(dir);
    translate(dir.file("iniDist.asc"), dir.file("iniDist.tif"),
              {"-of", "GTiff", "-a_srs", "EPSG:32632"});
    fs::remove(dir.file("iniDist.asc"));
    const RunOutput got = run(dir, format);
    ASSERT_EQ(got.result, 4) << got.console;
    if (format == 0) {
      const std::string prj = readFile(dir.file("out/out_raster.prj"));
      EXPECT_EQ(prj.rfind("PROJCS[\"WGS_1984_UTM_Zone_32N\"", 0), 0u) << prj;
      EXPECT_EQ(readFile(dir.file("out/out_step_101.prj")), prj);
    } else {
      EXPECT_EQ(authorityCode(readTiff(dir.file("out/out_raster.tif")).wkt.c_str()), "32632");
    }
  }
}

#endif  // SPORVEL_HAVE_GDAL

// The .prj of the first input that has one (initial distribution, barrier,
// suitability grids) beside every ASCII output grid, byte for byte; none
// beside any (and an earlier run's removed) when no input has one.
TEST(PrjSidecars, EveryOutputGridGetsTheInputsPrj) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> prjs;  // input, text
    const char* expected;                                   // null: no sidecar
  };
  const std::vector<Case> cases = {
      {"initial distribution",
       {{"iniDist", "INI\r\n"}, {"barrier", "BAR"}, {"hs1", "HS1"}},
       "INI\r\n"},
      {"barrier next", {{"barrier", "BAR"}, {"hs3", "HS3"}}, "BAR"},
      {"suitability in step order", {{"hs4", "HS4"}, {"hs2", "HS2\n"}}, "HS2\n"},
      {"none", {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    copyExample(dir);
    for (const auto& [input, text] : c.prjs) writeFile(dir.file(std::string(input) + ".prj"), text);
    fs::create_directories(dir.file("out"));
    writeFile(dir.file("out/out_raster.prj"), "LEFT OVER");
    const RunOutput got = run(dir);
    ASSERT_EQ(got.result, 4) << got.console;
    size_t grids = 0, sidecars = 0;
    for (const auto& [name, text] : got.files) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".asc") {
        ++grids;
        const std::string prj = dir.file("out/" + name.substr(0, name.size() - 4) + ".prj");
        if (c.expected == nullptr)
          EXPECT_FALSE(fs::exists(prj)) << prj;
        else
          EXPECT_EQ(readFile(prj), c.expected) << prj;
      }
      if (name.size() > 4 && name.substr(name.size() - 4) == ".prj") ++sidecars;
    }
    EXPECT_EQ(grids, 21u);
    EXPECT_EQ(sidecars, c.expected == nullptr ? 0u : 21u);
  }
}

// The output grids from 16-bit rows are the files that int rows of the same
// values give, byte for byte: ASCII with the inputs' .prj beside it, and
// GeoTIFF with the CRS inside, on one thread and on four.
TEST(OutputGrids, SixteenBitRowsGiveTheIntRowsFiles) {
  TempDir dir;
  writeFile(dir.file("ini.prj"), kPrj);
  const std::string savedIniDist = iniDist;
  const bool savedUseBarrier = useBarrier;
  const int savedSteps = envChgSteps;
  std::snprintf(iniDist, sizeof iniDist, "%s", dir.file("ini").c_str());
  useBarrier = false;
  envChgSteps = 0;
  const int rows = 300, cols = 520;
  sporvel::IntGrid wide;
  sporvel::Grid16 narrow;
  ASSERT_TRUE(wide.allocate(rows, cols));
  ASSERT_TRUE(narrow.allocate(rows, cols));
  for (size_t i = 0; i < wide.cellCount(); ++i) {
    const int v = i % 97 == 0 ? -9999 : static_cast<int>((i * 7919) % 65536) - 32768;
    wide.cells()[i] = v;
    narrow.cells()[i] = static_cast<std::int16_t>(v);
  }
  // Whatever no data value the header gives, the outputs declare the model's.
  const sporvel::GridHeader header{rows, cols, 10.5, -20, 0.25, -1};
  std::vector<int> formats = {0};
  if (sporvel::rasterSupport()) formats.push_back(1);
  for (const int format : formats) {
    setFormat(format);
    sporvel::OutputGrids outputs;
    ASSERT_TRUE(outputs.prepare());
    setFormat(0);
    const std::string ext = outputs.extension();
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(ext + ", " + std::to_string(threads) + " threads");
      const std::string a = dir.file("wide" + ext), b = dir.file("narrow" + ext);
      std::string wideMessage, narrowMessage;
      ASSERT_TRUE(outputs.write(a.c_str(), wide.rows(), header, threads, wideMessage));
      ASSERT_TRUE(outputs.write(b.c_str(), narrow.rows(), header, threads, narrowMessage));
      EXPECT_EQ(readFile(b), readFile(a));
#if defined(SPORVEL_HAVE_GDAL)
      if (format == 1) {
        EXPECT_EQ(authorityCode(readTiff(b).wkt.c_str()), "32632");
      }
#endif
      if (format == 0) {
        EXPECT_EQ(readFile(dir.file("narrow.prj")), kPrj);
        EXPECT_NE(readFile(a).find("\nNODATA_value -9999\n"), std::string::npos);
      }
      sporvel::console::beginCapture();
      EXPECT_EQ(outputs.write(b.c_str(), narrow.rows(), header), 0);
      EXPECT_EQ(sporvel::console::takeCapture(), "");
      EXPECT_EQ(readFile(b), readFile(a));
    }
    // A failure is the int rows' failure.
    const std::string missing = dir.file("no/such/dir/g" + ext);
    std::string wideMessage, narrowMessage;
    EXPECT_FALSE(outputs.write(missing.c_str(), wide.rows(), header, 1, wideMessage));
    EXPECT_FALSE(outputs.write(missing.c_str(), narrow.rows(), header, 1, narrowMessage));
    EXPECT_EQ(narrowMessage, wideMessage);
    EXPECT_FALSE(wideMessage.empty());
  }
  std::snprintf(iniDist, sizeof iniDist, "%s", savedIniDist.c_str());
  useBarrier = savedUseBarrier;
  envChgSteps = savedSteps;
}

#if !defined(SPORVEL_HAVE_GDAL)
// A build without GDAL says so, once, and fails the run; ASCII runs as ever.
TEST(RasterOutputs, WithoutGdalTheFormatIsUnavailable) {
  int format = 1, available = 1;
  svSetOutputFormat(&format, &available);
  EXPECT_EQ(available, 0);
  TempDir dir;
  copyExample(dir);
  const RunOutput got = testsupport::runMigrationIn(dir.file(""), "params.txt", 7);
  setFormat(0);
  EXPECT_EQ(got.result, -1);
  EXPECT_EQ(got.console,
            "GeoTIFF output is not available: this Sporvel was built without GDAL.\n"
            "Sporvel simulation aborted...\n");
  writeFile(dir.file("g.tif"), "not read");
  int result = 0;
  std::string message;
  readCells(dir.file("g.asc"), 2, 3, result, message);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(message, "Can't read data file " + dir.file("g.tif") +
                         ": GeoTIFF and NetCDF grids need Sporvel built with GDAL.\n");
}
#endif

}  // namespace
