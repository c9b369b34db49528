/*
 * Original bytes are appended as they stream in, and their offsets stay absolute through
 * m_pendingStart. An edit at or after the first unwritten byte is written at once when nothing is
 * queued. Any other edit waits until flushTo reaches it. All output goes through a 256 KiB buffer,
 * so the device sees only large writes.
 */
#include "ooxml/SpliceWriter.h"

#include "ooxml/PackageError.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace ooxml {

namespace {
constexpr int drainAt = 1 << 18;
}

SpliceWriter::SpliceWriter(QIODevice& out)
    : m_out(out)
    , m_outBuffer(new char[drainAt])
{
}

void SpliceWriter::append(const char* data, qint64 size)
{
    // Written bytes are dropped only once they make up half the buffer, which keeps the cost of
    // removal in proportion to what is appended.
    if (m_head > 0 && m_head >= m_pending.size() / 2) {
        m_pending.remove(0, m_head);
        m_pendingStart += m_head;
        m_head = 0;
    }
    m_pending.append(data, int(size));
}

QByteArray SpliceWriter::slice(qint64 from, qint64 to) const
{
    // Not copied: a tag is read once and the edit made of it at once.
    return QByteArray::fromRawData(m_pending.constData() + (from - m_pendingStart), int(to - from));
}

void SpliceWriter::replace(qint64 from, qint64 to, QByteArray text)
{
    if (!writesAtOnce(from)) {
        m_edits.push_back(Edit{from, to, std::move(text)});
        return;
    }
    writeAt(from, to, text.constData(), text.size());
}

void SpliceWriter::replace(qint64 from, qint64 to, const char* text, qint64 size)
{
    if (!writesAtOnce(from)) {
        m_edits.push_back(Edit{from, to, QByteArray(text, int(size))});
        return;
    }
    writeAt(from, to, text, size);
}

bool SpliceWriter::writesAtOnce(qint64 from) const
{
    // Queued edits must be written first to keep edits in order, and a range that starts before
    // the first unwritten byte cannot be written now.
    return m_edits.empty() && from >= m_pendingStart + m_head;
}

void SpliceWriter::writeAt(qint64 from, qint64 to, const char* text, qint64 size)
{
    // Nothing waits before it: written at once, as a flush to its end would.
    write(m_pending.constData() + m_head, from - (m_pendingStart + m_head));
    write(text, size);
    m_head = int(to - m_pendingStart);
}

void SpliceWriter::flushTo(qint64 position)
{
    qint64 written = m_pendingStart + m_head;
    size_t applied = 0;
    // Example: with m_pendingStart 100, m_head 0 and one edit [120, 130) to "X", flushTo(150)
    // writes bytes 100–119, then "X", skips to 130, writes 130–149 and leaves m_head at 50.
    for (; applied < m_edits.size() && m_edits[applied].from < position; ++applied) {
        const Edit& edit = m_edits[applied];
        write(m_pending.constData() + (written - m_pendingStart), edit.from - written);
        write(edit.text.constData(), edit.text.size());
        written = edit.to;
    }
    m_edits.erase(m_edits.begin(), m_edits.begin() + qsizetype(applied));
    if (position > written)
        write(m_pending.constData() + (written - m_pendingStart), position - written);
    // When an edit ends past position, the head moves to that edit's end, so the bytes it replaced
    // are never written.
    m_head = int(std::max(position, written) - m_pendingStart);
}

void SpliceWriter::finish()
{
    flushTo(m_pendingStart + m_pending.size());
    drain();
}

void SpliceWriter::write(const char* data, qint64 size)
{
    // Called a few times for each changed cell: copied into a buffer of our
    // own, and the output device sees large writes only.
    while (size > 0) {
        const qint64 piece = std::min(size, qint64(drainAt - m_outSize));
        std::memcpy(m_outBuffer.get() + m_outSize, data, size_t(piece));
        m_outSize += int(piece);
        data += piece;
        size -= piece;
        if (m_outSize == drainAt)
            drain();
    }
}

void SpliceWriter::drain()
{
    if (m_outSize == 0)
        return;
    // A short write throws, so output never goes on after a lost buffer.
    if (m_out.write(m_outBuffer.get(), m_outSize) != m_outSize)
        throw PackageError(
            QStringLiteral("a part cannot be written to the temporary folder (%1)").arg(m_out.errorString()));
    m_outSize = 0;
}

} // namespace ooxml
