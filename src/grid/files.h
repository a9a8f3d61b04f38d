// Files and file names: input files opened safely, written files closed with
// their errors, names composed within the model's length limit.
#ifndef SPORVEL_GRID_FILES_H
#define SPORVEL_GRID_FILES_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace sporvel {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

inline File openFile(const char* path, const char* mode) { return File(std::fopen(path, mode)); }

// Opens an input file for reading. A path that names anything but a regular
// file (a FIFO or a device, on which reading could block for ever) is refused
// without being opened for reading: the message "Can't read %s: it is not a
// regular file.\n" is printed and refused is set, so the caller prints no
// message of its own.
File openInput(const char* path, bool& refused);

// Closes a file written to and reports whether every byte reached it.
bool closeWritten(File& file);

// Appends the text that vsnprintf makes of format and args to out; false
// when the text cannot be formatted.
bool appendFormatted(std::string& out, const char* format, va_list args);

// Formats a file name as snprintf would into a buffer of 128 characters.
// When the result needs more than 127 characters, prints
// "File name too long (over 127 characters): %s\n" with the whole name and
// returns false instead of truncating.
bool composeName(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

constexpr size_t kNameBufferSize = 128;

// Formats a message as Rprintf would print it (for messages kept to be
// printed later, by the calling thread).
void composeMessage(std::string& out, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace sporvel

#endif
