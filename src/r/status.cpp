// The outcome of the last call into the library, as R reads it, and the
// library's console text, which goes to R's console and nowhere else: the
// core keeps the outcome and the failure's message as a value
// (status/status.h).
#include "status/status.h"

#include <R_ext/Print.h>
#include <Rinternals.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "r/glue.h"

namespace {

// R's console may run an interrupt as it writes (a long jump): here it ends
// inside R_ToplevelExec, never across the library's frames, and the next
// interrupt check reports it.
bool printInterrupted = false;

void writeToConsole(void* text) { Rprintf("%s", static_cast<const char*>(text)); }

}  // namespace

void sporvel::print(const char* format, ...) {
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
  if (R_ToplevelExec(writeToConsole, const_cast<char*>(text)) == FALSE) {
    printInterrupted = true;
    noteInterrupted();
  }
}

namespace sporvel {
namespace glue {

void beginCall() {
  printInterrupted = false;
  beginStatus();
}

// A call that failed without a message of its own still fails.
void endCall(bool succeeded) {
  if (!succeeded && lastStatus().outcome == Outcome::kOk) fail("%s", "");
}

void noteInterrupt() { noteInterrupted(); }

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

// list(status = "ok" | "failed" | "interrupted", message = the failure's
// message, or "").
extern "C" SEXP svr_status() {
  using sporvel::Outcome;
  const sporvel::Status& status = sporvel::lastStatus();
  const char* outcome = status.outcome == Outcome::kOk       ? "ok"
                        : status.outcome == Outcome::kFailed ? "failed"
                                                             : "interrupted";
  SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, Rf_mkString(outcome));
  SET_VECTOR_ELT(result, 1, Rf_mkString(status.message.c_str()));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_STRING_ELT(names, 1, Rf_mkChar("message"));
  Rf_setAttrib(result, R_NamesSymbol, names);
  UNPROTECT(2);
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
