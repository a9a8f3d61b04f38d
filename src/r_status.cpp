// The outcome of the last call into the library and the lines it printed.
//
// In R's build every Rprintf of the library is compiled as svPrintf (see
// src/Makevars.in), which keeps the lines of the current call and passes the
// text on to R's console unchanged. So R learns how a call ended from this
// record instead of matching console text.
#include <R_ext/Print.h>
#include <Rinternals.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "r_glue.h"

namespace {

// The record of the current (or last) call.
struct CallRecord {
  sporvel::glue::Outcome outcome = sporvel::glue::Outcome::kOk;
  bool interrupted = false;
  std::string partial;             // text after the last line end
  std::vector<std::string> lines;  // complete lines, without their line end
};

CallRecord record;

// Lines kept per call: a failure's message comes last, so the recent ones
// are enough (a long run prints a line per environmental change step).
constexpr size_t kKeptLines = 64;

void keep(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != '\n') {
      record.partial.push_back(text[i]);
      continue;
    }
    if (record.lines.size() == kKeptLines) record.lines.erase(record.lines.begin());
    record.lines.push_back(std::move(record.partial));
    record.partial.clear();
  }
}

const char kAbortLine[] = "Sporvel simulation aborted...";

// R's console may run an interrupt as it writes (a long jump): here it ends
// inside R_ToplevelExec, never across the library's frames, and the next
// interrupt check reports it.
bool printInterrupted = false;

// Rvprintf: the name Rprintf is the library's own here (see above).
void printText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Rvprintf(format, args);
  va_end(args);
}

void writeToConsole(void* text) { printText("%s", static_cast<const char*>(text)); }

}  // namespace

extern "C" void svPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int size = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  const char* text = small;
  std::vector<char> large;
  if (size < 0) {
    small[0] = '\0';
  } else if (static_cast<size_t>(size) >= sizeof small) {
    try {
      large.resize(static_cast<size_t>(size) + 1);
      va_list again;
      va_copy(again, args);
      std::vsnprintf(large.data(), large.size(), format, again);
      va_end(again);
      text = large.data();
    } catch (...) {
      // Out of memory for the whole text: its first part is shown.
    }
  }
  va_end(args);
  try {
    keep(text, std::strlen(text));
  } catch (...) {
    // Out of memory for the record: the console still gets the text.
  }
  if (R_ToplevelExec(writeToConsole, const_cast<char*>(text)) == FALSE) {
    printInterrupted = true;
    record.interrupted = true;
  }
}

namespace sporvel {
namespace glue {

void beginCall() {
  printInterrupted = false;
  record.outcome = Outcome::kOk;
  record.interrupted = false;
  record.partial.clear();
  record.lines.clear();
}

void endCall(bool succeeded) {
  record.outcome = record.interrupted ? Outcome::kInterrupted
                   : succeeded        ? Outcome::kOk
                                      : Outcome::kFailed;
}

void noteInterrupt() { record.interrupted = true; }

bool takePrintInterrupt() {
  const bool was = printInterrupted;
  printInterrupted = false;
  return was;
}

const char* stringArg(SEXP x) {
  if (TYPEOF(x) != STRSXP || XLENGTH(x) < 1 || STRING_ELT(x, 0) == NA_STRING) return nullptr;
  return Rf_translateChar(STRING_ELT(x, 0));
}

}  // namespace glue
}  // namespace sporvel

// list(status = "ok" | "failed" | "interrupted", message = the last line
// printed before the abort line, or "", lines = the recent lines).
extern "C" SEXP svr_status() {
  using sporvel::glue::Outcome;
  const char* status = record.outcome == Outcome::kOk       ? "ok"
                       : record.outcome == Outcome::kFailed ? "failed"
                                                            : "interrupted";
  const std::vector<std::string>& lines = record.lines;
  R_xlen_t last = static_cast<R_xlen_t>(lines.size()) - 1;
  while (last >= 0 && lines[static_cast<size_t>(last)] == kAbortLine) --last;
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, Rf_mkString(status));
  SET_VECTOR_ELT(result, 1, Rf_mkString(last >= 0 ? lines[static_cast<size_t>(last)].c_str() : ""));
  SEXP text = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(lines.size())));
  for (size_t i = 0; i < lines.size(); ++i)
    SET_STRING_ELT(text, static_cast<R_xlen_t>(i), Rf_mkChar(lines[i].c_str()));
  SET_VECTOR_ELT(result, 2, text);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_STRING_ELT(names, 1, Rf_mkChar("message"));
  SET_STRING_ELT(names, 2, Rf_mkChar("lines"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(3);
  return result;
}

// The record of a call made by other glue (the run with progress reports).
extern "C" SEXP svr_call_begin() {
  sporvel::glue::beginCall();
  return R_NilValue;
}

extern "C" SEXP svr_call_end(SEXP succeeded) {
  sporvel::glue::endCall(Rf_asLogical(succeeded) == TRUE);
  return R_NilValue;
}

// An interrupt that R delivered inside a progress report, which stopped the
// run: the call ends as interrupted, as when the library saw it itself.
extern "C" SEXP svr_note_interrupt() {
  sporvel::glue::noteInterrupt();
  return R_NilValue;
}
