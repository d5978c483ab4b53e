/*
 * Throws numbered errors, quiet stops and run-time errors as one Failure type, told apart by its
 * two numbers.
 */
#include "vocabulary/stop.h"

#include <utility>

namespace hum {

void stopWithError(int code) {
  throw Failure{code > 0 ? static_cast<ErrorCode>(code) : ErrorCode::none, 0, {}, {}};
}

void stopWithError(ErrorCode code, std::string detail) {
  throw Failure{code, 0, {}, std::move(detail)};
}

void stopWithRuntimeError(int number, std::string location) {
  // Must not be 0, which isRuntimeError() takes as no run-time error; -5 becomes 1.
  throw Failure{ErrorCode::none, number > 0 ? number : 1, std::move(location), {}};
}

}  // namespace hum
