// The model's codes and names for R: the state codes and the class of each,
// the values each input grid may hold, and the output names of a run.
#include "codes/codes.h"

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <string>
#include <vector>

#include "r/glue.h"

namespace {

namespace codes = sporvel::codes;

SEXP named(SEXP list, const char* const* names, int n) {
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(list, R_NamesSymbol, nm);
  UNPROTECT(1);
  return list;
}

SEXP range(codes::InputKind kind) {
  SEXP r = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(r)[0] = codes::inputRange(kind).lower;
  INTEGER(r)[1] = codes::inputRange(kind).upper;
  UNPROTECT(1);
  return r;
}

// The names of the classes, in the order of codes::StateClass.
const char* const kClassNames[] = {
    "noData",      "unoccupied",         "initial", "colonised", "lostHabitat",
    "decolonised", "suitableUnoccupied", "other"};
static_assert(sizeof kClassNames / sizeof kClassNames[0] ==
                  static_cast<size_t>(codes::StateClass::kClassCount),
              "one name per class");

}  // namespace

// The codes as a named list; `inputs` holds the range of each input grid's
// values (no data besides), `classes` the names of svr_state_classes' values.
extern "C" SEXP svr_state_codes() {
  const char* names[] = {"noData",      "unoccupied",      "initial",
                         "stepIdBase",  "lostHabitat",     "suitableUnoccupied",
                         "barrierCell", "fullSuitability", "maxFileName",
                         "inputs",      "classes"};
  constexpr int n = 11;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  const int values[] = {codes::kNoData,      codes::kUnoccupied,      codes::kInitiallyOccupied,
                        codes::kStepIdBase,  codes::kLostHabitat,     codes::kSuitableUnoccupied,
                        codes::kBarrierCell, codes::kFullSuitability, codes::kMaxFileName};
  for (int i = 0; i < 9; ++i) SET_VECTOR_ELT(out, i, Rf_ScalarInteger(values[i]));
  SEXP inputs = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(inputs, 0, range(codes::InputKind::kIniDist));
  SET_VECTOR_ELT(inputs, 1, range(codes::InputKind::kBarrier));
  SET_VECTOR_ELT(inputs, 2, range(codes::InputKind::kSuitability));
  const char* inputNames[] = {"iniDist", "barrier", "suitability"};
  SET_VECTOR_ELT(out, 9, named(inputs, inputNames, 3));
  const int classCount = static_cast<int>(codes::StateClass::kClassCount);
  SEXP classes = PROTECT(Rf_allocVector(STRSXP, classCount));
  for (int i = 0; i < classCount; ++i) SET_STRING_ELT(classes, i, Rf_mkChar(kClassNames[i]));
  SET_VECTOR_ELT(out, 10, classes);
  named(out, names, n);
  UNPROTECT(3);
  return out;
}

// The class of each state code (1-based, in the order of svr_state_codes()$classes);
// NA and NaN are no data, as are values that are not whole numbers of int range.
extern "C" SEXP svr_state_classes(SEXP values) {
  const R_xlen_t n = XLENGTH(values);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  int* o = INTEGER(out);
  const int other = static_cast<int>(codes::StateClass::kOther) + 1;
  const int noData = static_cast<int>(codes::StateClass::kNoData) + 1;
  if (TYPEOF(values) == INTSXP || TYPEOF(values) == LGLSXP) {
    const int* v = TYPEOF(values) == INTSXP ? INTEGER(values) : LOGICAL(values);
    for (R_xlen_t i = 0; i < n; ++i)
      o[i] = v[i] == NA_INTEGER ? noData : static_cast<int>(codes::stateClass(v[i])) + 1;
  } else if (TYPEOF(values) == REALSXP) {
    const double* v = REAL(values);
    for (R_xlen_t i = 0; i < n; ++i) {
      const double x = v[i];
      if (std::isnan(x))
        o[i] = noData;
      else if (x != std::floor(x) || x < -2147483647.0 || x > 2147483647.0)
        o[i] = other;
      else
        o[i] = static_cast<int>(codes::stateClass(static_cast<int>(x))) + 1;
    }
  } else {
    UNPROTECT(1);
    Rf_error("internal: svr_state_classes takes integer or double values.");
  }
  UNPROTECT(1);
  return out;
}

namespace {

struct ComposedNames {
  std::vector<codes::OutputNames> replicates;
  std::vector<std::vector<std::string>> steps;
};

const char* const kNameFields[] = {"replicate", "stats", "summary", "final", "steps", "last"};

SEXP namesAsList(void* data) {
  const ComposedNames& c = *static_cast<const ComposedNames*>(data);
  const R_xlen_t count = static_cast<R_xlen_t>(c.replicates.size());
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  for (R_xlen_t i = 0; i < count; ++i) {
    const codes::OutputNames& names = c.replicates[static_cast<size_t>(i)];
    const std::vector<std::string>& stepNames = c.steps[static_cast<size_t>(i)];
    SEXP steps = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(stepNames.size())));
    for (size_t s = 0; s < stepNames.size(); ++s)
      SET_STRING_ELT(steps, static_cast<R_xlen_t>(s), Rf_mkChar(stepNames[s].c_str()));
    SEXP one = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(one, 0, Rf_mkString(names.replicate.c_str()));
    SET_VECTOR_ELT(one, 1, Rf_mkString(names.stats.c_str()));
    SET_VECTOR_ELT(one, 2, Rf_mkString(names.summary.c_str()));
    SET_VECTOR_ELT(one, 3, Rf_mkString(names.raster.c_str()));
    SET_VECTOR_ELT(one, 4, steps);
    SET_VECTOR_ELT(one, 5, Rf_mkString(names.lastStep.c_str()));
    named(one, kNameFields, 6);
    SET_VECTOR_ELT(out, i, one);
    UNPROTECT(2);
  }
  UNPROTECT(1);
  return out;
}

SEXP conversionFailed(SEXP, void*) { return R_NilValue; }

}  // namespace

// The output paths of replicates `numbers` of a run (relative to its
// folder), one list each: replicate, stats, summary, final, steps (every
// step grid with fullOutput, "last" the last one); with limit, the message
// of the first name over the limit instead, as a single string.
extern "C" SEXP svr_output_names(SEXP simulNameArg, SEXP replicateNbArg, SEXP envChgStepsArg,
                                 SEXP dispStepsArg, SEXP fullOutputArg, SEXP extensionArg,
                                 SEXP numbersArg, SEXP limitArg) {
  const char* simulName = sporvel::glue::stringArg(simulNameArg);
  const char* extension = sporvel::glue::stringArg(extensionArg);
  if (simulName == nullptr || extension == nullptr || TYPEOF(numbersArg) != INTSXP)
    Rf_error("internal: svr_output_names takes a name, an extension and replicate numbers.");
  const int replicateNb = Rf_asInteger(replicateNbArg);
  const int envChgSteps = Rf_asInteger(envChgStepsArg);
  const int dispSteps = Rf_asInteger(dispStepsArg);
  const bool fullOutput = Rf_asLogical(fullOutputArg) == TRUE;
  const bool limit = Rf_asLogical(limitArg) == TRUE;
  const R_xlen_t count = XLENGTH(numbersArg);
  const int* numbers = INTEGER(numbersArg);
  // Composed in C++ first; the R objects are made under a catch, so that no
  // R error jumps past the strings.
  SEXP result = R_NilValue;
  {
    std::string message;
    ComposedNames composed;
    for (R_xlen_t i = 0; i < count && message.empty(); ++i) {
      codes::OutputNames names;
      message = codes::composeOutputNames(simulName, replicateNb, numbers[i], envChgSteps,
                                          dispSteps, fullOutput, extension, names);
      if (!limit) message.clear();
      std::vector<std::string> steps;
      if (fullOutput)
        for (int j = 1; j <= envChgSteps && j < codes::kLostHabitat / codes::kStepIdBase; ++j)
          for (int k = 1; k <= dispSteps && k < codes::kStepIdBase; ++k)
            steps.push_back(
                codes::stepGridName(simulName, names.replicate, codes::stepIdOf(j, k), extension));
      composed.replicates.push_back(std::move(names));
      composed.steps.push_back(std::move(steps));
    }
    if (!message.empty()) message.pop_back();  // the line end
    result = message.empty()
                 ? R_tryCatchError(namesAsList, &composed, conversionFailed, nullptr)
                 : R_tryCatchError(
                       [](void* m) { return Rf_mkString(static_cast<std::string*>(m)->c_str()); },
                       &message, conversionFailed, nullptr);
  }
  if (result == R_NilValue) Rf_error("Not enough memory for the output names of a run.");
  return result;
}
