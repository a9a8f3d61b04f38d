#' Sporvel: plant species migration over changing landscapes
#'
#' The native entry points \code{svMigrate}, \code{genClust}, \code{validate}
#' and \code{svSetSeed} are registered for \code{.C}.
#'
#' @keywords internal
"_PACKAGE"
