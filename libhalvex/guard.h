// The interface's calls never let an exception out: running out of memory
// and any other failure inside become error codes.
#pragma once

#include <new>

#include "libhalvex/halvex.h"

namespace hx {

// For calls that return an error code.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return HALVEX_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return HALVEX_ERROR_FAILED;
  }
}

// For calls that return a count, or a negated error code.
template <typename Body>
long GuardedCount(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return -HALVEX_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return -HALVEX_ERROR_FAILED;
  }
}

}  // namespace hx
