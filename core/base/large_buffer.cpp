#include "core/base/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace halvero {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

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

}  // namespace halvero
