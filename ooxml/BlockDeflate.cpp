/*
 * Bytes written are gathered into blocks of blockSize, and each full block becomes a Job queued
 * under m_mutex. A job is compressed on the writing thread, on a helper thread or by an
 * OutsideHelper, and finished jobs go to the sink only from the front of the queue, so the output
 * keeps stream order. Each job carries the previous block's last 32 KiB as its dictionary, so
 * blocks are compressed apart yet join into one raw deflate stream. m_crc is combined from each
 * block's CRC as blocks are emitted. finish() drains the queue and joins the helpers, and the
 * destructor stops them too.
 */
#include "ooxml/BlockDeflate.h"

#include "ooxml/ThreadBudget.h"

#include <zlib.h>

#include <algorithm>

namespace ooxml {

namespace {

// 32768 bytes, the farthest a 15-bit window reaches back, so the tail primes the next block's
// whole window.
constexpr int dictionarySize = 32 << 10;

// Smallest window from 9 to 15 bits that covers size: 1000 bytes gives 10 (512 < 1000 <= 1024), 0
// gives 9, and anything over 16384 gives 15.
int windowBitsFor(qint64 size)
{
    // A small part's window and hash table are small, which costs less to
    // set up than deflating it.
    int bits = 9;
    while (bits < 15 && (qint64(1) << bits) < size)
        ++bits;
    return bits;
}

} // namespace

// One block's bytes and its result. taken, done and failed change only under m_mutex; input and
// output are used unlocked only by the thread that took the job.
struct BlockDeflate::Job
{
    QByteArray input;
    QByteArray dictionary;
    bool last = false;
    bool taken = false;
    bool done = false;
    bool failed = false;
    QByteArray output;
    quint32 crc = 0;
};

// A deflate state kept across jobs, so one thread reuses its allocation; windowBits records the
// window it was set up with.
struct BlockDeflate::Stream
{
    z_stream z = {};
    int windowBits = 0; // 0: not set up

    ~Stream()
    {
        if (windowBits)
            deflateEnd(&z);
    }

    bool compress(Job& job, int level)
    {
        // Only a last block without a dictionary, a part that fits one block, gets a window sized
        // to it; memLevel follows the window, 8 at 15 bits and 2 at 9.
        const int bits = job.last && job.dictionary.isEmpty() ? windowBitsFor(job.input.size()) : 15;
        // A different window needs a fresh deflateInit2, and the same one only deflateReset; the
        // negative bits ask for raw deflate with no header or trailer.
        if (windowBits != bits) {
            if (windowBits)
                deflateEnd(&z);
            z = {};
            // Cleared before the init, so a failed init leaves nothing for the destructor to end.
            windowBits = 0;
            if (deflateInit2(&z, level, Z_DEFLATED, -bits, std::max(1, bits - 7), Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            windowBits = bits;
        } else if (deflateReset(&z) != Z_OK) {
            return false;
        }
        if (!job.dictionary.isEmpty()
            && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(job.dictionary.constData()),
                                    uInt(job.dictionary.size()))
                != Z_OK)
            return false;
        const auto* input = reinterpret_cast<const Bytef*>(job.input.constData());
        // This block's CRC alone; emitDone joins it to the others in stream order.
        job.crc = quint32(crc32(0, input, uInt(job.input.size())));
        // The 64 bytes beyond the bound leave room for the flush's closing bytes; if that is still
        // short, the loop doubles the buffer.
        job.output.resize(int(deflateBound(&z, uLong(job.input.size()))) + 64);
        z.next_in = const_cast<Bytef*>(input);
        z.avail_in = uInt(job.input.size());
        z.next_out = reinterpret_cast<Bytef*>(job.output.data());
        z.avail_out = uInt(job.output.size());
        // A sync flush ends on a byte boundary without the final-block bit, so the next block's
        // bytes can follow directly; only the last block finishes the stream.
        const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            // With avail_out at 0, deflate may still hold output, so a sync-flushed block is done
            // only when all input is in and room remains.
            if (job.last ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0)
                break;
            if (z.avail_out > 0)
                return false;
            // Doubles the buffer and resumes writing after the bytes already made.
            const int written = job.output.size();
            job.output.resize(written * 2);
            z.next_out = reinterpret_cast<Bytef*>(job.output.data() + written);
            z.avail_out = uInt(job.output.size() - written);
        }
        job.output.resize(int(job.output.size() - int(z.avail_out)));
        return true;
    }
};

BlockDeflate::BlockDeflate(int level, Sink sink)
    : m_level(level)
    , m_sink(std::move(sink))
    , m_stream(std::make_unique<Stream>())
{
}

// Stops and joins the helpers also when finish() was never reached, as after a failed write.
BlockDeflate::~BlockDeflate()
{
    stopHelpers();
}

// Only before the first block; a 5000-byte part reserves 5001 bytes, and any part of blockSize or
// more reserves blockSize.
void BlockDeflate::expect(qint64 size)
{
    if (m_blocks == 0 && size > 0)
        m_block.reserve(int(std::min(size + 1, blockSize)));
}

// 2.5 MiB into an empty block: the first MiB fills it, the next two passes each submit a full
// block, and 0.5 MiB stays held for later writes or finish().
bool BlockDeflate::write(const char* data, qint64 length)
{
    while (length > 0) {
        // A full block goes only when more bytes come, so the last is never empty.
        if (m_block.size() == blockSize && !submit(false))
            return false;
        const qint64 piece = std::min(length, blockSize - m_block.size());
        m_block.append(data, int(piece));
        data += piece;
        length -= piece;
    }
    return true;
}

// The held block goes as the last, even when it is empty; then each waiting block is compressed
// here or the oldest awaited, and results are emitted in order.
bool BlockDeflate::finish()
{
    if (!submit(true))
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_jobs.empty()) {
        if (Job* job = firstWaiting())
            compressHere(lock, *job);
        else
            m_progress.wait(lock, [this] { return m_jobs.front()->done; });
        if (!emitDone(lock))
            return false;
    }
    // stopHelpers locks m_mutex itself.
    lock.unlock();
    stopHelpers();
    return true;
}

bool BlockDeflate::submit(bool last)
{
    auto job = std::make_unique<Job>();
    job->input = std::move(m_block);
    job->dictionary = m_tail;
    job->last = last;
    ++m_blocks;
    if (!last) {
        // The next block's dictionary: this block's last 32 KiB, or all of it if shorter.
        m_tail = job->input.right(dictionarySize);
        // Reuses the buffer of an emitted block when emitDone kept one.
        m_block = std::move(m_spare);
        m_block.resize(0);
        m_block.reserve(int(blockSize));
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!last)
        hire();
    if (m_helpers.empty() && m_outsideHelpers == 0) {
        // Alone, or helped until now: every block still waiting, in order.
        while (Job* waiting = firstWaiting())
            compressHere(lock, *waiting);
        return emitDone(lock);
    }
    m_wake.notify_one();
    // Blocks held are bounded: past the bound this thread compresses a
    // waiting block itself, or waits for the oldest.
    const size_t most = 2 * (m_helpers.size() + size_t(m_outsideHelpers) + 1);
    // With 3 helpers and no outside helper, at most 8 blocks are held.
    while (m_jobs.size() > most) {
        if (Job* waiting = firstWaiting())
            compressHere(lock, *waiting);
        else
            m_progress.wait(lock, [this] { return m_jobs.front()->done; });
        if (!emitDone(lock))
            return false;
    }
    return emitDone(lock);
}

// Marked taken under the lock so no helper picks the job, then compressed unlocked with the
// writing thread's own Stream.
void BlockDeflate::compressHere(std::unique_lock<std::mutex>& lock, Job& job)
{
    job.taken = true;
    lock.unlock();
    const bool compressed = m_stream->compress(job, m_level);
    lock.lock();
    job.done = true;
    job.failed = !compressed;
}

// Only the front job is emitted, so a done job behind an unfinished one waits; the sink runs
// unlocked and the lock is held again on return.
bool BlockDeflate::emitDone(std::unique_lock<std::mutex>& lock)
{
    while (!m_jobs.empty() && m_jobs.front()->done) {
        const std::unique_ptr<Job> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        if (job->failed) {
            m_error = QStringLiteral("the part cannot be compressed");
            lock.lock();
            return false;
        }
        // crc32_combine appends this block's CRC by its length, so m_crc covers every byte emitted
        // so far.
        m_crc = quint32(crc32_combine(m_crc, job->crc, job->input.size()));
        const bool taken = m_sink(job->output.constData(), job->output.size());
        // After submit moves m_spare into m_block, its capacity is 0, so the next emitted input is
        // kept for reuse.
        if (m_spare.capacity() < blockSize)
            m_spare = std::move(job->input);
        lock.lock();
        if (!taken)
            return false;
    }
    return true;
}

// The oldest job no thread has taken; callers hold m_mutex.
BlockDeflate::Job* BlockDeflate::firstWaiting() const
{
    for (const std::unique_ptr<Job>& job : m_jobs) {
        if (!job->taken)
            return job.get();
    }
    return nullptr;
}

// take(1) returning 0 means the budget gives no thread, and the block waits for the threads
// already working.
void BlockDeflate::hire()
{
    // More helpers than cores less this thread cannot be busy at once.
    if (int(m_helpers.size()) >= ThreadBudget::cores() - 1 || ThreadBudget::take(1) == 0)
        return;
    m_helpers.emplace_back([this] { help(); });
}

// Each helper has its own Stream; m_stopping is checked before taking a job, so jobs still waiting
// at the stop are left untaken.
void BlockDeflate::help()
{
    Stream stream;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Job* job = nullptr;
        m_wake.wait(lock, [&] { return m_stopping || (job = firstWaiting()) != nullptr; });
        if (m_stopping)
            return;
        job->taken = true;
        lock.unlock();
        const bool compressed = stream.compress(*job, m_level);
        lock.lock();
        job->done = true;
        job->failed = !compressed;
        // Wakes a writing thread that waits for the oldest block.
        m_progress.notify_one();
    }
}

// While the count is above zero, submit leaves waiting blocks for this helper instead of
// compressing them all at once.
BlockDeflate::OutsideHelper::OutsideHelper(BlockDeflate& deflate)
    : m_deflate(deflate)
    , m_stream(std::make_unique<Stream>())
{
    const std::lock_guard<std::mutex> lock(m_deflate.m_mutex);
    ++m_deflate.m_outsideHelpers;
}

BlockDeflate::OutsideHelper::~OutsideHelper()
{
    const std::lock_guard<std::mutex> lock(m_deflate.m_mutex);
    --m_deflate.m_outsideHelpers;
}

// Takes the oldest waiting block, as help() does, but returns after one block instead of waiting.
bool BlockDeflate::OutsideHelper::helpOnce()
{
    std::unique_lock<std::mutex> lock(m_deflate.m_mutex);
    Job* job = m_deflate.m_stopping ? nullptr : m_deflate.firstWaiting();
    if (!job)
        return false;
    job->taken = true;
    lock.unlock();
    const bool compressed = m_stream->compress(*job, m_deflate.m_level);
    lock.lock();
    job->done = true;
    job->failed = !compressed;
    m_deflate.m_progress.notify_one();
    return true;
}

void BlockDeflate::stopHelpers()
{
    {
        // Set under the lock, so a helper between its check and its wait cannot miss the stop.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
    // Joined threads go back to the budget; a second call finds none and gives back 0.
    ThreadBudget::give(int(m_helpers.size()));
    m_helpers.clear();
}

} // namespace ooxml
