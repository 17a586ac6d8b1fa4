/*
 * Formats a range of items in blocks, on the calling thread or on up to four worker threads, and
 * appends the blocks to an OutputBuffer in item order from the calling thread alone. In the
 * threaded case, workers claim block numbers under one mutex and format into a ring of slots.
 * write takes each block from its slot, appends it, and frees the slot for the block one turn of
 * the ring later.
 */
#include "blockwriter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Threads stay 0 unless the items overflow one block: at 8192 per block, 8192 items format on the
// caller and 8193 use workers. A hardware_concurrency of 0 is clamped to 1.
BlockPlan BlockPlan::forItems(std::size_t items, std::size_t blockItems) {
    BlockPlan plan;
    plan.blockItems = std::max<std::size_t>(blockItems, 1);
    if (items > plan.blockItems)
        plan.threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U));
    return plan;
}

namespace {

QString notEnoughMemory() {
    return QStringLiteral("not enough memory to write it");
}

// Block j is formatted into slot j % slots.size() once the slot's previous block (j - slots)
// has been written; the writer takes the blocks in order from their slots.
class BlockPipeline {
public:
    // The block count is a ceiling division: 20000 items at 8192 per block make 3 blocks, and 0
    // items make none, so workers return at once. There are two slots per formatting thread.
    BlockPipeline(std::size_t count, const BlockPlan& plan)
        : m_count(count)
        , m_blockItems(plan.blockItems)
        , m_blocks((count + plan.blockItems - 1) / plan.blockItems)
        , m_slots(2 * static_cast<std::size_t>(plan.threads)) {
        for (std::size_t s = 0; s < m_slots.size(); ++s)
            m_slots[s].freeFor = s;
    }

    void work(const BlockFormat& format) {
        for (;;) {
            std::size_t j = 0;
            Slot* slot = nullptr;
            {
                std::unique_lock lock(m_mutex);
                if (m_stop || m_next == m_blocks)
                    return;
                j = m_next++;
                slot = &m_slots[j % m_slots.size()];
                // With 4 slots, block 5 uses slot 1 and waits until the writer has written block 1
                // and set freeFor to 5. Blocks are claimed in order before this wait.
                m_slotFreed.wait(lock, [&] { return m_stop || slot->freeFor == j; });
                if (m_stop)
                    return;
            }
            const std::size_t first = j * m_blockItems;
            std::string_view bytes;
            try {
                bytes = format(first, std::min(m_count, first + m_blockItems), slot->block);
            } catch (const std::exception&) { // no memory for a block: the export fails
                {
                    std::lock_guard lock(m_mutex);
                    // formatFailed wakes the writer, and stop releases workers still waiting for a
                    // slot.
                    m_formatFailed = true;
                    m_stop = true;
                }
                m_blockReady.notify_one();
                m_slotFreed.notify_all();
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                slot->bytes = bytes;
                // The value is j + 1, so the initial 0 means no block, also for block 0.
                slot->readyBlock = j + 1;
            }
            m_blockReady.notify_one();
        }
    }

    void write(OutputBuffer& out) {
        for (std::size_t j = 0; j < m_blocks && !out.failed(); ++j) {
            Slot& slot = m_slots[j % m_slots.size()];
            std::string_view bytes;
            {
                std::unique_lock lock(m_mutex);
                // After a failure, blocks already in their slots are still written; only a missing
                // one ends the export.
                m_blockReady.wait(lock, [&] { return slot.readyBlock == j + 1 || m_formatFailed; });
                if (slot.readyBlock != j + 1) {
                    out.fail(notEnoughMemory());
                    break;
                }
                bytes = slot.bytes;
            }
            // The bytes are appended without the lock, because no worker reuses the slot until
            // freeFor moves on.
            out.appendBlock(bytes);
            {
                std::lock_guard lock(m_mutex);
                slot.freeFor = j + m_slots.size();
            }
            // notify_all is needed because workers waiting for different blocks share this
            // condition.
            m_slotFreed.notify_all();
        }
        // Whether every block was written or out failed, this releases the waiting workers so the
        // jthreads can join.
        stop();
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_slotFreed.notify_all();
    }

private:
    struct Slot {
        std::string block;
        std::string_view bytes;     // the formatted block, inside `block`
        std::size_t freeFor = 0;    // the block that may be formatted into the slot next
        std::size_t readyBlock = 0; // j + 1 once block j is in the slot
    };

    const std::size_t m_count;
    const std::size_t m_blockItems;
    const std::size_t m_blocks;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_slotFreed;
    std::condition_variable m_blockReady;
    std::size_t m_next = 0;
    bool m_stop = false;
    bool m_formatFailed = false;
};

} // namespace

void writeBlocks(OutputBuffer& out, std::size_t count, const BlockPlan& plan,
                 const std::function<BlockFormat()>& makeFormat) {
    const std::size_t blockItems = std::max<std::size_t>(plan.blockItems, 1);
    if (plan.threads <= 0) {
        try {
            const BlockFormat format = makeFormat();
            std::string block;
            // Each block is appended before the next is formatted into the same string, so the
            // returned view stays valid while it is used.
            for (std::size_t first = 0; first < count && !out.failed(); first += blockItems)
                out.appendBlock(format(first, std::min(count, first + blockItems), block));
        } catch (const std::exception&) {
            out.fail(notEnoughMemory());
        }
        return;
    }
    BlockPlan checked = plan;
    checked.blockItems = blockItems;
    // Every formatter exists before the first thread starts: making one may throw.
    std::vector<BlockFormat> formats;
    try {
        for (int t = 0; t < plan.threads; ++t)
            formats.push_back(makeFormat());
    } catch (const std::exception&) {
        out.fail(notEnoughMemory());
        return;
    }
    BlockPipeline pipeline(count, checked);
    std::vector<std::jthread> workers;
    workers.reserve(formats.size());
    // formats and pipeline are declared before workers, so they outlive the threads, which are
    // joined when workers is destroyed.
    for (const BlockFormat& format : formats)
        workers.emplace_back([&pipeline, &format] { pipeline.work(format); });
    pipeline.write(out);
    // The jthreads are joined here, before the pipeline they use goes away.
}
