#' Sporvel: plant species migration over changing landscapes
#'
#' Runs the migration simulation (\code{\link{sv_migrate}},
#' \code{\link{sv_migrate_many}}), the genetic cluster spread
#' (\code{\link{sv_gen_clust}}) and its validation (\code{\link{sv_validate}})
#' from R, with parameter sets (\code{\link{sv_params}}) and grids
#' (\code{\link{sv_grid}}, \code{\link{sv_read_grid}}) as R objects.
#'
#' The native entry points \code{svMigrate}, \code{genClust}, \code{validate}
#' and \code{svSetSeed} are registered for \code{.C} as well, for scripts that
#' call them directly.
#'
#' @keywords internal
#' @useDynLib Sporvel, .registration = TRUE
"_PACKAGE"
