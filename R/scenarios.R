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

# sv_migrate_many() over a table of scenarios: the runs of each scenario as
# one set (spread over the plan's workers), the sets joined into one with
# the scenario in every row. The seeds of all runs are drawn first, in
# order, so set.seed() fixes them whatever the plan.
migrate_scenarios <- function(scenarios, params, inputs, seeds, dir, verbose, overwrite, ...) {
  if (!is.null(params) && (inherits(params, "sv_params") || is_file_name(params))) {
    if (is_file_name(params)) params <- sv_read_params(params)
  } else if (!is.null(params)) {
    stop_arg("params", "must be one parameter set when 'scenarios' is given.")
  }
  extra <- list(...)
  runs <- expand_scenarios(scenarios, params, inputs)
  n_runs <- length(runs)
  seeds <- if (is.null(seeds)) {
    vapply(seq_len(n_runs), function(i) resolve_seed(NULL), integer(1))
  } else {
    if (length(seeds) != n_runs) {
      stop(sprintf("%d seeds for %d runs of the scenarios; give one per run.", length(seeds),
                   n_runs), call. = FALSE)
    }
    vapply(seq_along(seeds), function(i) check_int(seeds[i], sprintf("seeds[%d]", i), 0L),
           integer(1))
  }
  dir <- prepare_dir(dir)
  if (!overwrite) refuse_finished_set(dir)
  names <- vapply(runs, `[[`, "", "scenario")
  folders <- gsub("[^A-Za-z0-9_.-]", "_", unique(names))
  # The record of the scenarios, from which sv_read_runs() joins their sets.
  record <- list(id = NA_character_, state = "running", sets = unique(names), folders = folders,
                 scenarios = scenarios)
  write_set_record(dir, record)
  sets <- list()
  for (s in unique(names)) {
    idx <- which(names == s)
    first <- runs[[idx[1]]]
    sets[[s]] <- do.call(sv_migrate_many, c(list(
      first$params, iniDist = first$inputs$iniDist, hsMaps = first$inputs$hsMaps,
      barrier = first$inputs$barrier, seeds = seeds[idx],
      dir = file.path(dir, folders[match(s, unique(names))]), verbose = verbose,
      overwrite = overwrite
    ), extra))
    # An interrupted scenario ends the scenarios.
    if (isTRUE(sets[[s]]$partial)) break
  }
  partial <- length(sets) < length(folders) || isTRUE(sets[[length(sets)]]$partial)
  record$state <- if (partial) "interrupted" else "done"
  write_set_record(dir, record)
  out <- join_scenario_sets(sets, dir, scenarios)
  out$partial <- partial
  out
}

join_scenario_sets <- function(sets, dir, scenarios) {
  offset <- 0L
  summaries <- list()
  for (s in names(sets)) {
    sm <- sets[[s]]$summary
    sm$run <- sm$run + offset
    summaries[[s]] <- cbind(sm[1L], scenario = s, sm[-1L], stringsAsFactors = FALSE)
    offset <- offset + length(sets[[s]]$runs)
  }
  summary <- do.call(rbind, unname(summaries))
  rownames(summary) <- NULL
  structure(list(summary = summary, runs = unlist(lapply(sets, `[[`, "runs"), recursive = FALSE,
                                                  use.names = FALSE),
                 seeds = unlist(lapply(sets, `[[`, "seeds"), use.names = FALSE), dir = dir,
                 scenarios = scenarios),
            class = "sv_runs")
}
