/*
 * Builds errors from a context or an errno; a wrapper keeps the kind and owns a copy of its cause.
 */
#include "host/common/error.h"

#include <cstring>

namespace quorvex {

error error::wrap(std::string_view context) const {
  error outer(std::string(context) + ": " + text_, kind_);
  outer.cause_ = std::make_shared<const error>(*this);
  return outer;
}

error systemError(std::string_view what, int errnum) {
  return error(std::string(what) + ": " + std::strerror(errnum));
}

}  // namespace quorvex
