// Room for strings that hold whole response bodies. Tens of megabytes written into fresh memory
// cost a page fault every 4 KiB, which took more time than the transfer itself; such buffers ask
// the kernel for huge pages where it offers them on request.
#pragma once

#include <cstddef>
#include <string>

namespace halvero {

// Reserves room for `size` bytes in `text`; from 2 MiB on, the room is also marked for huge
// pages (a hint: ignored where the kernel has none). Never fails beyond what reserve throws.
void reserve_large(std::string& text, std::size_t size);

// Has the kernel map the first `size` bytes of `text`'s room (reserved before) on a thread of its
// own, from 8 MiB on, so that the zeroing of fresh pages overlaps with what fills them (a body
// arriving from the network) instead of stalling each write. Only for room that will be
// written whole: mapped pages count as used memory. A hint: does nothing where it cannot.
void prefault_large(std::string& text, std::size_t size);

}  // namespace halvero
