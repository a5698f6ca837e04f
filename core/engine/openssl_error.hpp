// OpenSSL's error queue as one text for a message.
#pragma once

#include <string>

namespace halvero {

// The reason of the oldest error in the calling thread's OpenSSL error queue, such as
// "key values mismatch" or "mac verify failure"; the queue is emptied. "unknown error" when the
// queue holds none or the reason has no text.
std::string take_openssl_error();

}  // namespace halvero
