/*
 * Generates repeatable landscapes and writes them as grids: an initial distribution, suitability
 * for each step and, if there are rivers, barriers. Cell values are computed row by row while
 * writeGrid runs, so only the river mask is held whole in memory. Field combines two noise
 * patterns, drawn from the landscape's seed, with a coast and a habitat band that moves from step
 * to step. All grids use the same sea test, so their no-data cells coincide.
 */
#include "support/landscape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace bench {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kNoData = -9999;

std::uint64_t splitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Advances key and turns its top 53 bits into a number from 0 up to but not including 1. The
// divisor is 2 to the power 53, so the result is exact in a double.
double unit(std::uint64_t& key) {
  key = splitMix(key);
  return static_cast<double>(key >> 11) / 9007199254740992.0;
}

// Smooth noise in about [-1, 1]: a sum of separable waves, so that a grid
// costs one product per wave and cell (row and column factors are tabled).
class Noise {
 public:
  Noise(std::uint64_t key, int waves, double minFreq, double maxFreq, int rows, int cols)
      : rowFactor_(static_cast<size_t>(waves)), colFactor_(static_cast<size_t>(waves)) {
    double total = 0.0;
    for (int w = 0; w < waves; ++w) {
      // The order of these draws is part of the landscape: swapping two of them changes the grids
      // for a given seed.
      const double amplitude = 0.5 + unit(key);
      const double fu = minFreq + (maxFreq - minFreq) * unit(key);
      const double fv = minFreq + (maxFreq - minFreq) * unit(key);
      const double pu = kTwoPi * unit(key);
      const double pv = kTwoPi * unit(key);
      auto& rf = rowFactor_[static_cast<size_t>(w)];
      auto& cf = colFactor_[static_cast<size_t>(w)];
      rf.resize(static_cast<size_t>(rows));
      cf.resize(static_cast<size_t>(cols));
      for (int r = 0; r < rows; ++r)
        rf[static_cast<size_t>(r)] = amplitude * std::sin(kTwoPi * fv * r / rows + pv);
      for (int c = 0; c < cols; ++c)
        cf[static_cast<size_t>(c)] = std::sin(kTwoPi * fu * c / cols + pu);
      total += amplitude;
    }
    // The sum of the waves can reach total at most, so scaled values stay within 1.6 either way;
    // waves seldom peak together, which keeps most of them much closer to zero.
    scale_ = total > 0.0 ? 1.6 / total : 0.0;
  }

  double at(int r, int c) const {
    double sum = 0.0;
    for (size_t w = 0; w < rowFactor_.size(); ++w)
      sum += rowFactor_[w][static_cast<size_t>(r)] * colFactor_[w][static_cast<size_t>(c)];
    return sum * scale_;
  }

 private:
  std::vector<std::vector<double>> rowFactor_, colFactor_;
  double scale_ = 0.0;
};

struct Field {
  const Landscape& land;
  Noise habitat;  // broad-scale habitat quality
  Noise patches;  // finer pattern for the dense initial range

  explicit Field(const Landscape& l)
      : land(l),
        habitat(l.seed * 7919ull + 1, 6, 1.0, 5.0, l.rows, l.cols),
        patches(l.seed * 7919ull + 2, 6, 4.0, 14.0, l.rows, l.cols) {}

  bool sea(int r, int c) const {
    const double v = static_cast<double>(r) / land.rows;
    const double u = static_cast<double>(c) / land.cols;
    // The coast swings between 1% and 5% of the width, so on 1000 columns the sea is roughly 10 to
    // 50 cells wide.
    return u < 0.03 + 0.02 * std::sin(kTwoPi * 2.0 * v + 1.0);
  }

  // Suitability of step (1-based): a band whose optimum moves north.
  int suitability(int step, int r, int c) const {
    if (sea(r, c)) return kNoData;
    const double v = static_cast<double>(r) / land.rows;
    // Row 0 is the northern edge, so a smaller fraction lies further north. With a drift of 0.01
    // the optimum is 0.62 in step 1 and 0.60 in step 3.
    const double optimum = 0.62 - land.drift * (step - 1);
    const double q = std::exp(-((v - optimum) / 0.3) * ((v - optimum) / 0.3));
    const double value = 0.85 * q + 0.3 * habitat.at(r, c);
    // Clamping before the scaling keeps the result within 0 and 1000. Values under 120 then become
    // 0, so 119 is unsuitable and 120 stays.
    const int s = static_cast<int>(std::lround(1000.0 * std::min(1.0, std::max(0.0, value))));
    return s < 120 ? 0 : s;
  }

  bool occupied(int r, int c) const {
    // The test covers both unsuitable cells, with 0, and the sea, with -9999.
    if (suitability(1, r, c) <= 0) return false;
    if (land.range == InitialRange::kDense) {
      const std::uint64_t cell = static_cast<std::uint64_t>(r) * land.cols + c;
      // Hashing the cell's own index makes holes independent of their neighbours and of the order
      // of visits; about one cell in ten becomes one.
      const bool hole = splitMix(cell ^ (land.seed * 0x51ull)) % 10 == 0;
      return patches.at(r, c) > -0.1 && !hole;
    }
    // The other range is a single disc. On 1000 x 1000 cells it is centred on row 600, column 300,
    // with a radius of 30.
    const double dr = r - 0.6 * land.rows;
    const double dc = c - 0.3 * land.cols;
    const double radius = 0.03 * std::min(land.rows, land.cols);
    return dr * dr + dc * dc <= radius * radius;
  }
};

// Column of river k (even k: north-south) or row (odd k: west-east) at
// position t along it, as a fraction of the other dimension.
double riverCourse(int k, double t) {
  // k / 2 is an integer division, so rivers come in pairs: the base is 0.45 for river 0, 0.30 for
  // river 1 and 0.65 for river 2. The two waves add at most 0.08 either way.
  const double base = 0.2 + 0.6 * (k / 2 + 0.5) / 3.0 + (k % 2 == 0 ? 0.15 : 0.0);
  return base + 0.06 * std::sin(kTwoPi * (2 + k) * t + k) + 0.02 * std::sin(kTwoPi * 9 * t + 2 * k);
}

// Marks the rivers: each is drawn without gaps, two cells wide.
std::vector<std::uint8_t> riverMask(const Landscape& land) {
  std::vector<std::uint8_t> mask(static_cast<size_t>(land.rows) * land.cols, 0);
  // Cells outside the grid are dropped, because the second cell of the width may pass the edge.
  auto mark = [&](int r, int c) {
    if (r >= 0 && r < land.rows && c >= 0 && c < land.cols)
      mask[static_cast<size_t>(r) * land.cols + c] = 1;
  };
  for (int k = 0; k < land.rivers; ++k) {
    const bool northSouth = k % 2 == 0;
    const int length = northSouth ? land.rows : land.cols;
    const int across = northSouth ? land.cols : land.rows;
    int previous = -1;
    for (int t = 0; t < length; ++t) {
      const int pos =
          static_cast<int>(std::lround(riverCourse(k, static_cast<double>(t) / length) * across));
      // Covers the whole span from the previous position, so a sideways jump leaves no gap. Going
      // from 10 to 13 marks 10 to 14, the last being the second cell of the width.
      const int from = previous < 0 ? pos : std::min(previous, pos);
      const int to = previous < 0 ? pos : std::max(previous, pos);
      for (int p = from; p <= to + 1; ++p) northSouth ? mark(t, p) : mark(p, t);
      previous = pos;
    }
  }
  return mask;
}

}  // namespace

std::string describe(const Landscape& land) {
  char text[200];
  // ensureInputs compares this text with its stamp, so a change to the generator must also change
  // the text, or grids from before would be reused.
  std::snprintf(text, sizeof text,
                "landscape v1 rows %d cols %d steps %d range %d rivers %d drift %.4f seed %u",
                land.rows, land.cols, land.envSteps, static_cast<int>(land.range), land.rivers,
                land.drift, land.seed);
  return text;
}

bool writeLandscape(const Landscape& land, const std::string& dir) {
  const Field field(land);
  const int cols = land.cols;
  const std::vector<std::uint8_t> river = riverMask(land);
  const bool ok = writeGrid(dir + "/iniDist.asc", land.rows, cols, [&](int r, int* out) {
    for (int c = 0; c < cols; ++c)
      out[c] = field.sea(r, c) ? kNoData : field.occupied(r, c) ? 1 : 0;
  });
  if (!ok) return false;
  for (int step = 1; step <= land.envSteps; ++step) {
    const std::string path = dir + "/hs" + std::to_string(step) + ".asc";
    if (!writeGrid(path, land.rows, cols, [&](int r, int* out) {
          for (int c = 0; c < cols; ++c) out[c] = field.suitability(step, r, c);
        }))
      return false;
  }
  // No barrier file is written without rivers, and that counts as success.
  if (land.rivers == 0) return true;
  return writeGrid(dir + "/barrier.asc", land.rows, cols, [&](int r, int* out) {
    for (int c = 0; c < cols; ++c)
      out[c] = field.sea(r, c) ? kNoData : river[static_cast<size_t>(r) * cols + c];
  });
}

}  // namespace bench
