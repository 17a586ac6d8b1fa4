#pragma once
// Long exports (a table line or a raw-packet line per beacon) formatted on worker threads a
// block of items at a time and written in order by the calling thread, which alone touches the
// device. The bytes are those of formatting every item in turn on one thread; a failed write
// stops the workers and is reported by the OutputBuffer like any other.

#include "output/outputbuffer.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

struct BlockPlan {
    // Formatting threads beside the writing one; 0 formats on the calling thread.
    int threads = 0;
    std::size_t blockItems = 8192; // items per block (at least 1)

    // As many threads as the machine has cores (at most 4), none for a single block.
    static BlockPlan forItems(std::size_t items, std::size_t blockItems);
};

// Formats items [first, last) into `block` (kept between calls, for reuse of its memory) and
// returns the bytes to write. A thread calls only its own formatter.
using BlockFormat =
    std::function<std::string_view(std::size_t first, std::size_t last, std::string& block)>;

// Formats items [0, count) with formatters from makeFormat (one per formatting thread) and
// appends them to `out` in order, until out fails.
void writeBlocks(OutputBuffer& out, std::size_t count, const BlockPlan& plan,
                 const std::function<BlockFormat()>& makeFormat);
