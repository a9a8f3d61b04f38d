# Scenarios of a set of runs: named parameter or input sets, each run a
# given number of times.

scenario_inputs <- c("iniDist", "hsMaps", "barrier")

# Expands a table of scenarios into one entry per run: its scenario's name,
# its parameter set (the base set with the scenario's values) and its
# inputs (the scenario's, else the common ones).
expand_scenarios <- function(scenarios, params, inputs) {
  if (!is.data.frame(scenarios) || nrow(scenarios) == 0L) {
    stop_arg("scenarios", "must be a data frame with one row per scenario.")
  }
  if (is.null(scenarios$scenario)) {
    stop_arg("scenarios", "needs a column 'scenario' with the scenarios' names.")
  }
  name <- as.character(scenarios$scenario)
  if (anyNA(name) || any(!nzchar(name)) || anyDuplicated(name)) {
    stop_arg("scenarios", "must name every scenario once ('scenario' column).")
  }
  n <- if (is.null(scenarios$n)) rep(1L, nrow(scenarios)) else scenarios$n
  n <- vapply(seq_along(n), function(i) check_int(n[[i]], sprintf("scenarios$n[%d]", i), 1L),
              integer(1))
  value_cols <- setdiff(names(scenarios), c("scenario", "n", "params", scenario_inputs))
  runs <- list()
  for (i in seq_len(nrow(scenarios))) {
    p <- if (!is.null(scenarios$params)) scenarios$params[[i]] else params
    if (is_file_name(p)) p <- sv_read_params(p)
    if (!inherits(p, "sv_params")) {
      stop_arg("scenarios", sprintf("row %d has no parameter set: give 'params' or a 'params' column.",
                                   i))
    }
    values <- lapply(value_cols, function(k) {
      v <- scenarios[[k]][[i]]
      if (is.factor(v)) as.character(v) else v
    })
    names(values) <- value_cols
    p <- update_params(p, values)
    inp <- inputs
    for (k in intersect(scenario_inputs, names(scenarios))) inp[k] <- list(scenarios[[k]][[i]])
    for (r in seq_len(n[i])) {
      runs[[length(runs) + 1L]] <- list(scenario = name[i], params = p, inputs = inp)
    }
  }
  runs
}
