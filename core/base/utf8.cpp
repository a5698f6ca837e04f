#include "core/base/utf8.hpp"

#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/base/large_buffer.hpp"

namespace halvero {
namespace {

// Bytes validated at once by the lossy decoder. A block with a bad sequence is decoded byte by
// byte into a buffer on the stack (a byte can become the three of U+FFFD), so it stays small.
constexpr std::size_t kBlock = 1024;
// Bytes decoded by into_valid_utf8 before it gives their memory back.
constexpr std::size_t kReleaseSlice = std::size_t{4} << 20;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
constexpr char kReplacement[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where to end a block that would end before `p` (0 < p < size): at a byte no sequence that
// started earlier can reach. A sequence is at most four bytes, so either one of the three bytes
// before `p` starts one (the block ends there) or none reaches `p`.
std::size_t block_end(std::string_view s, std::size_t p) {
  for (std::size_t back = 0; back < 4 && back < p; ++back) {
    if (!is_continuation(static_cast<unsigned char>(s[p - back]))) return p - back;
  }
  return p;
}

// What a byte says as the first of a sequence: how many continuation bytes it needs (0 for ASCII
// and for bytes that start none) and the range of the first of them (empty when it needs none).
struct Lead {
  std::uint8_t need;
  std::uint8_t lo;
  std::uint8_t hi;
};

constexpr std::array<Lead, 256> kLeads = [] {
  std::array<Lead, 256> leads{};
  for (Lead& lead : leads) lead = {0, 1, 0};  // an empty range: no byte fits
  for (std::size_t c = 0xC2; c <= 0xDF; ++c) leads[c] = {1, 0x80, 0xBF};
  for (std::size_t c = 0xE0; c <= 0xEF; ++c) leads[c] = {2, 0x80, 0xBF};
  for (std::size_t c = 0xF0; c <= 0xF4; ++c) leads[c] = {3, 0x80, 0xBF};
  leads[0xE0].lo = 0xA0;  // no overlong forms
  leads[0xED].hi = 0x9F;  // no surrogates
  leads[0xF0].lo = 0x90;
  leads[0xF4].hi = 0x8F;  // nothing above U+10FFFF
  return leads;
}();

constexpr std::uint32_t kReplacementWord = 0xBDBFEF;  // EF BF BD in memory order

// Decodes `size` bytes from `in` to `out`, which has room for three times as many and eight
// bytes more, and returns the end of what it wrote; `replaced` tells whether a byte was bad. The
// block ends where no sequence is cut, or at the end of the text.
//
// A byte that starts no sequence (ASCII, or a bad byte alone) is the common case even in bytes
// that are mostly bad, and goes without a branch on which of the two it is: four bytes are
// stored, the byte or U+FFFD, and one or three of them count. Only a lead whose next byte fits
// takes the longer way.
char* decode_block(const unsigned char* in, std::size_t size, char* out, bool& replaced) {
  const unsigned char* const end = in + size;
  bool any_bad = false;
  while (in < end) {
    if (end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      if ((word & kHighBits) == 0) {
        std::memcpy(out, &word, sizeof word);
        in += 8;
        out += 8;
        continue;
      }
    }
    const unsigned lead = *in;
    const Lead info = kLeads[lead];
    // Whether the next byte fits a lead, decided without a branch: at random, it does about as
    // often as it does not.
    const unsigned next = end - in >= 2 ? in[1] : 0u;
    const bool fits = (info.need != 0) & (static_cast<unsigned>(next - info.lo) <= static_cast<unsigned>(info.hi - info.lo));
    if (!fits) {
      const bool ascii = lead < 0x80;
      const std::uint32_t written = ascii ? lead : kReplacementWord;
      std::memcpy(out, &written, sizeof written);
      out += ascii ? 1 : 3;
      any_bad |= !ascii;
      ++in;
      continue;
    }
    // The length of the sequence so far: the lead and the continuation bytes that fit it.
    std::size_t fit = 2;
    while (fit <= info.need && in + fit < end && is_continuation(in[fit])) ++fit;
    if (fit == info.need + 1u) {
      std::memcpy(out, in, fit);
      out += fit;
    } else {
      std::memcpy(out, kReplacement, 3);
      out += 3;
      any_bad = true;
    }
    in += fit;
  }
  replaced = replaced || any_bad;
  return out;
}

}  // namespace

bool utf8_valid(std::string_view bytes) { return simdjson::validate_utf8(bytes.data(), bytes.size()); }

namespace {

// Room in `out` for `bytes` decoded: the worst case, every byte a replacement, reserved (memory that
// is reserved but never written costs nothing, and the text is never copied to grow). The text
// never shrinks (a replacement takes the place of one to three bytes), so its first bytes.size()
// bytes will all be written: the kernel maps them on a thread of its own meanwhile.
void make_room(std::string& out, std::string_view bytes) {
  reserve_large(out, out.size() + 3 * bytes.size());
  prefault_large(out, out.size() + bytes.size());
}

// append_lossy_utf8's decoding, into room made before.
void decode_lossy(std::string& out, std::string_view bytes) {
  char decoded[3 * kBlock + 8];
  // After a block with a bad byte the next one is decoded without validating it first: bad bytes
  // come in stretches (a binary body served as text) more often than alone.
  bool bad_before = false;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.size(), at + kBlock);
    if (end < bytes.size()) end = block_end(bytes, end);
    const std::string_view block = bytes.substr(at, end - at);
    if (!bad_before && utf8_valid(block)) {
      out.append(block);
    } else {
      bad_before = false;
      const char* written_end =
          decode_block(reinterpret_cast<const unsigned char*>(block.data()), block.size(), decoded, bad_before);
      out.append(decoded, static_cast<std::size_t>(written_end - decoded));
    }
    at = end;
  }
}

// Hands the whole pages of `bytes` before `end` back to the system; they read as zeros afterwards.
void release_before(std::string& bytes, std::size_t end) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + end) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  if (utf8_valid(bytes)) {
    out.append(bytes);
    return;
  }
  make_room(out, bytes);
  decode_lossy(out, bytes);
}

std::string into_valid_utf8(std::string bytes) {
  if (utf8_valid(bytes)) return bytes;
  std::string out;
  make_room(out, bytes);
  // Decoded a slice at a time, the bytes already decoded are given back as the text grows, so an
  // invalid body and its decoded text (up to three times its size) are not held whole together.
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = std::min(bytes.size(), at + kReleaseSlice);
    if (end < bytes.size()) end = block_end(bytes, end);
    decode_lossy(out, std::string_view(bytes).substr(at, end - at));
    release_before(bytes, end);
    at = end;
  }
  return out;
}

}  // namespace halvero
