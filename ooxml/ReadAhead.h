#pragma once

#include <QtGlobal>

#include <functional>

namespace ooxml {

class BlockDeflate;
class ZipPackage;

// A large member inflated on a helper thread ahead of the thread that parses
// it, when the thread budget gives one. While the parser is behind, the
// helper compresses the blocks of the part being written (when given), so one
// helper serves both ends of the edit.
class ReadAhead
{
public:
    // Members below this size are inflated on the calling thread.
    static constexpr qint64 leastSize = qint64(4) << 20;

    // As ZipPackage::stream: the pieces in order to sink, on this thread,
    // check between them; the helper's failures come out here.
    static void stream(const ZipPackage& package, qint64 member, const std::function<void(const char*, qint64)>& sink,
                       const std::function<void()>& check, BlockDeflate* written = nullptr);
};

} // namespace ooxml
