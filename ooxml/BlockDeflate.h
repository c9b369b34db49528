#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ooxml {

// A raw deflate stream made of bytes as they come. Up to one block, the bytes
// are compressed whole at the end; more are cut into blocks compressed on
// helper threads, as many as the thread budget gives, and joined in order.
// Each block is primed with the 32 KiB before it and ends on a byte boundary
// (a sync flush), the last one ends the stream: the result is one ordinary
// deflate stream, the same bytes whatever the number of threads.
class BlockDeflate
{
    struct Job;
    struct Stream;

public:
    static constexpr qint64 blockSize = qint64(1) << 20;
    // Takes the compressed bytes, in order, on the writing thread; false
    // ends the stream with that failure.
    using Sink = std::function<bool(const char*, qint64)>;

    BlockDeflate(int level, Sink sink);
    ~BlockDeflate();
    BlockDeflate(const BlockDeflate&) = delete;
    BlockDeflate& operator=(const BlockDeflate&) = delete;

    // The size expected, for the room of the first block.
    void expect(qint64 size);
    // False when the sink or the compression failed; then error() is empty
    // for the sink's failure.
    bool write(const char* data, qint64 length);
    // Compresses what is left and ends the stream.
    bool finish();

    // The CRC-32 of the bytes written, after finish().
    quint32 crc() const { return m_crc; }
    const QString& error() const { return m_error; }
    // Helper threads working for this stream now.
    int helpers() const { return int(m_helpers.size()); }

    // A thread of the edit's own that compresses waiting blocks while it has
    // nothing else to do. While one is there, blocks wait for it instead of
    // being compressed at once by the writing thread.
    class OutsideHelper
    {
    public:
        explicit OutsideHelper(BlockDeflate& deflate);
        ~OutsideHelper();
        OutsideHelper(const OutsideHelper&) = delete;
        OutsideHelper& operator=(const OutsideHelper&) = delete;
        // Compresses one waiting block; false when none waits.
        bool helpOnce();

    private:
        BlockDeflate& m_deflate;
        std::unique_ptr<Stream> m_stream;
    };

private:
    bool submit(bool last);
    void compressHere(std::unique_lock<std::mutex>& lock, Job& job);
    bool emitDone(std::unique_lock<std::mutex>& lock);
    Job* firstWaiting() const;
    void hire();
    void help();
    void stopHelpers();

    int m_level;
    Sink m_sink;
    QByteArray m_block; // bytes of the block being filled
    QByteArray m_spare; // room of an emitted block, used again
    QByteArray m_tail; // the last bytes of the previous block
    qint64 m_blocks = 0; // blocks submitted
    quint32 m_crc = 0;
    QString m_error;
    std::unique_ptr<Stream> m_stream; // the writing thread's

    std::mutex m_mutex;
    std::condition_variable m_wake; // a block waits, or the helpers stop
    std::condition_variable m_progress; // a block is done
    std::deque<std::unique_ptr<Job>> m_jobs; // in stream order, not emitted yet
    bool m_stopping = false;
    std::vector<std::thread> m_helpers;
    int m_outsideHelpers = 0;
};

} // namespace ooxml
