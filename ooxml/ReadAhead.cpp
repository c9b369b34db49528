/*
 * Passes a zip member's inflated bytes to a sink, inflating a large member ahead on a second
 * thread while the caller's thread parses. The threads share a queue of at most eight pieces under
 * one mutex: the reader pushes and signals ready, and the caller pops and signals room. The done,
 * cancelled and error fields carry the end, a stop and a failure across. While the queue is full,
 * the reader helps compress the blocks of the part being written, if one is given.
 */
#include "ooxml/ReadAhead.h"

#include "ooxml/BlockDeflate.h"
#include "ooxml/ThreadBudget.h"
#include "ooxml/ZipPackage.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace ooxml {

namespace {

// Pieces inflated and not parsed yet: a few megabytes at most.
constexpr size_t mostPieces = 8;

// Thrown inside the stream callbacks only to unwind the reader once the caller has stopped.
struct Cancelled
{
};

struct Shared
{
    std::mutex mutex;
    std::condition_variable ready; // a piece, or the end
    std::condition_variable room;
    std::deque<QByteArray> pieces;
    bool done = false;
    bool cancelled = false;
    std::exception_ptr error;
};

void inflateAhead(const ZipPackage& package, qint64 member, Shared& shared, BlockDeflate* written)
{
    std::optional<BlockDeflate::OutsideHelper> helper;
    if (written)
        helper.emplace(*written);
    try {
        package.stream(
            member,
            [&](const char* data, qint64 size) {
            QByteArray piece(data, int(size));
            std::unique_lock<std::mutex> lock(shared.mutex);
            while (shared.pieces.size() >= mostPieces && !shared.cancelled) {
                // The lock is dropped around helpOnce, so the caller can take pieces meanwhile.
                lock.unlock();
                const bool helped = helper && helper->helpOnce();
                lock.lock();
                // Blocks to compress come as the parser writes: looked for
                // again soon, room told at once.
                if (!helped)
                    shared.room.wait_for(lock, std::chrono::milliseconds(1));
            }
            if (shared.cancelled)
                throw Cancelled{};
            shared.pieces.push_back(std::move(piece));
            shared.ready.notify_one();
            },
            [&] {
            if (shared.cancelled)
                throw Cancelled{};
        });
    } catch (const Cancelled&) {
    } catch (...) {
        // Any other failure is kept for the caller to rethrow, while a cancel ends quietly.
        shared.error = std::current_exception();
    }
    // The helper is released before done is set, so it has stopped working on written when the
    // caller sees the end.
    helper.reset();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    shared.done = true;
    shared.ready.notify_one();
}

} // namespace

void ReadAhead::stream(const ZipPackage& package, qint64 member, const std::function<void(const char*, qint64)>& sink,
                       const std::function<void()>& check, BlockDeflate* written)
{
    // Small members, and any member when the budget has no thread to give, are streamed on this
    // thread.
    if (package.size(member) < leastSize || ThreadBudget::take(1) == 0) {
        package.stream(member, sink, check);
        return;
    }
    Shared shared;
    std::thread reader([&] {
        inflateAhead(package, member, shared, written);
        ThreadBudget::give(1);
    });
    // Stops and joins the reader however the parse ends.
    struct Joiner
    {
        Shared& shared;
        std::thread& reader;
        ~Joiner()
        {
            {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                shared.cancelled = true;
            }
            shared.room.notify_one();
            reader.join();
        }
    } joiner{shared, reader};
    for (;;) {
        check();
        QByteArray piece;
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            // Pieces already queued are passed on before an error or the end is reported.
            shared.ready.wait(lock, [&] { return !shared.pieces.empty() || shared.done; });
            if (shared.pieces.empty()) {
                if (shared.error)
                    std::rethrow_exception(shared.error);
                return;
            }
            piece = std::move(shared.pieces.front());
            shared.pieces.pop_front();
        }
        shared.room.notify_one();
        // The sink runs without the lock and after room is signalled, so the reader can inflate
        // the next piece meanwhile.
        sink(piece.constData(), piece.size());
    }
}

} // namespace ooxml
