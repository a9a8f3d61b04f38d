// The grid writer behind writeGrid (a template, so that each grid's row filler inlines).
#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

// Appends value and one blank to out (the cell layout of the library's writer).
inline char* appendCell(char* out, int value) {
  unsigned magnitude = static_cast<unsigned>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  *out++ = ' ';
  return out;
}

template <typename Fill>
bool writeGrid(const std::string& path, int rows, int cols, Fill fill) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "w"), std::fclose);
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::fprintf(f.get(),
               "ncols %d\nnrows %d\nxllcorner 500000.000000000\nyllcorner 100000.000000000\n"
               "cellsize 100.000000000\nNODATA_value -9999\n",
               cols, rows);
  std::vector<int> row(static_cast<size_t>(cols));
  std::vector<char> text(static_cast<size_t>(cols) * 12 + 2);
  for (int r = 0; r < rows; ++r) {
    fill(r, row.data());
    char* end = text.data();
    for (int c = 0; c < cols; ++c) end = appendCell(end, row[static_cast<size_t>(c)]);
    *end++ = '\n';
    std::fwrite(text.data(), 1, static_cast<size_t>(end - text.data()), f.get());
  }
  const bool ok = std::ferror(f.get()) == 0;
  return std::fclose(f.release()) == 0 && ok;
}

}  // namespace bench
