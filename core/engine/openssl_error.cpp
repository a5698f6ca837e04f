#include "core/engine/openssl_error.hpp"

#include <openssl/err.h>

namespace halvero {

std::string take_openssl_error() {
  const unsigned long error = ERR_get_error();
  ERR_clear_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "unknown error";
}

}  // namespace halvero
