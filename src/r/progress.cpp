// R host glue: a migration run that reports every dispersal step to an R
// function, for progress bars.
//
// The report runs R code from inside the library's C++ frames. R may leave
// that code by a long jump (an error, an interrupt, a restart); a jump must
// never pass over C++ frames. R_UnwindProtect catches it: its clean-up jumps
// back here (over R's own C frames only), the report answers false, the run
// stops as after an interrupt and returns normally through every C++ frame,
// and only then does svr_migrate_progress let R's jump go on.
#include <R.h>
#include <Rinternals.h>

#include <csetjmp>

#include "console/console.h"
#include "migrate/migrate.h"
#include "r/glue.h"
#include "sporvel.h"

namespace {

// Set only while svr_migrate_progress runs; R calls do not overlap.
SEXP reportFunction = nullptr;
SEXP unwindToken = nullptr;
bool unwound = false;

struct StepReport {
  int stepID;
  int occupied;
  bool goOn;
};

// The report function answers FALSE when it caught an interrupt.
SEXP callReport(void* data) {
  auto* report = static_cast<StepReport*>(data);
  SEXP stepID = PROTECT(Rf_ScalarInteger(report->stepID));
  SEXP occupied = PROTECT(Rf_ScalarInteger(report->occupied));
  SEXP call = PROTECT(Rf_lang3(reportFunction, stepID, occupied));
  SEXP answer = Rf_eval(call, R_GlobalEnv);
  report->goOn = !(TYPEOF(answer) == LGLSXP && XLENGTH(answer) == 1 && LOGICAL(answer)[0] == FALSE);
  UNPROTECT(3);
  return R_NilValue;
}

void onUnwind(void* data, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(data), 1);
}

}  // namespace

namespace sporvel {

// Nothing with a destructor lives in this frame, so the jump back to its
// setjmp skips no clean-up.
bool reportStep(int stepID, int occupied) {
  if (reportFunction == nullptr) return true;
  if (unwound) return false;
  StepReport report{stepID, occupied, true};
  std::jmp_buf jumpBack;
  if (setjmp(jumpBack) != 0) {
    unwound = true;
    return false;
  }
  R_UnwindProtect(callReport, &report, onUnwind, &jumpBack, unwindToken);
  // Ctrl-C during the report ends the run as the interrupt check does.
  if (!report.goOn) glue::noteInterrupt();
  return report.goOn;
}

bool reportsSteps() { return reportFunction != nullptr; }

}  // namespace sporvel

// svMigrate on the parameter file (with the input grids of inputs, the
// holder of final grids, the folder's lock and the record flag, see
// svr_migrate), calling report(stepID, occupied) after every dispersal step.
// Returns svMigrate's result.
extern "C" SEXP svr_migrate_progress(SEXP paramFile, SEXP report, SEXP inputs, SEXP finals,
                                     SEXP lock, SEXP record) {
  if (!Rf_isString(paramFile) || XLENGTH(paramFile) != 1 || !Rf_isFunction(report))
    Rf_error("svr_migrate_progress() needs a file name and a function.");
  SEXP token = PROTECT(R_MakeUnwindCont());
  const char* file = CHAR(STRING_ELT(paramFile, 0));
  const bool recordInputs = Rf_asLogical(record) == TRUE;
  reportFunction = report;
  unwindToken = token;
  unwound = false;
  const int result = sporvel::glue::migrate(file, inputs, finals, lock, recordInputs);
  reportFunction = nullptr;
  unwindToken = nullptr;
  if (unwound) {
    unwound = false;
    R_ContinueUnwind(token);
  }
  UNPROTECT(1);
  return Rf_ScalarInteger(result);
}
