#include "core/base/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>

namespace halvero {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, faulting the room in as it is written costs less than starting a thread.
constexpr std::size_t kPrefaultFrom = std::size_t{8} << 20;
// Mapped a slice at a time: each call holds the process's memory map lock, so a thread of the
// program that maps or unmaps memory meanwhile (the window's main loop) waits for one slice at
// most, not for the whole body (a 100 MiB body in one call held the main loop some 150 ms).
constexpr std::uintptr_t kPrefaultSlice = std::uintptr_t{1} << 20;

}  // namespace

void reserve_large(std::string& text, std::size_t size) {
  text.reserve(size);
  if (size < kHugePage) return;
  // Only the whole huge pages inside the allocation; the hint fails harmlessly elsewhere.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (begin + text.capacity()) & ~(kHugePage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void prefault_large(std::string& text, std::size_t size) {
  if (size < kPrefaultFrom || size > text.capacity()) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t end = (begin + size) & ~(page - 1);
  if (end <= first) return;
  // MADV_POPULATE_WRITE maps the pages as a write would, without writing: if the string is freed
  // (and the room even given to someone else) before it is done, nothing is changed, and on
  // unmapped room it only fails.
  try {
    std::thread([first, end] {
      for (std::uintptr_t at = first; at < end; at += kPrefaultSlice) {
        const std::uintptr_t size = std::min(kPrefaultSlice, end - at);
        if (::madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE) != 0) return;
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the pages are faulted in as they are written, as without this call.
  }
}

}  // namespace halvero
