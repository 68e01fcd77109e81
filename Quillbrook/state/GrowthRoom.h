#pragma once

// A container built exactly full copies (or rehashes) itself whole on the next
// insert: at 100,000 traces that one live trace would hold the UI thread for
// tens of milliseconds. Lists built from the whole pool keep room for half as
// many again; reserved room costs address space, not resident memory.

#include <cstddef>

namespace quillbrook {

constexpr size_t withGrowthRoom(size_t count) { return count + count / 2 + 64; }

} // namespace quillbrook
