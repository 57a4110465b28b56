# The halvex library: targets halvex::halvex (shared) and
# halvex::halvex_static.
include("${CMAKE_CURRENT_LIST_DIR}/halvexTargets.cmake")
