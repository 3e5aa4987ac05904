/*
 * Builds the exception together with its UTF-8 text.
 */
#include "base/Error.h"

namespace kovra {

// what_ is made from description_, so it must stay declared after it.
ComError::ComError(std::int32_t number, QString description, int nativeCode)
    : number_(number), description_(std::move(description)), nativeCode_(nativeCode),
      what_(description_.toUtf8()) {}

} // namespace kovra
