# Checks of a migration run's inputs, made before anything is written.
#
# A layer, as these checks see it, is a list with
#   name     the argument's name as the user gave it ("iniDist", "hsMaps[[2]]", "barrier")
#   values   its cell values (numeric or integer), row after row from the
#            north-west cell, NA for no data
#   nrows, ncols, xll, yll, cellsize   its geometry
#   crs      its coordinate reference system as WKT, "" when unknown
#
# check_migrate_inputs(ini, hs, barrier): ini is a layer, hs a list of layers,
# barrier a layer or NULL. Stops with a message naming the layer and the first
# offending cell, warns where a layer is valid but probably not meant.
check_migrate_inputs <- function(ini, hs, barrier) invisible(NULL)
