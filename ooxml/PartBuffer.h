#pragma once

#include <QIODevice>

#include <memory>

namespace ooxml {

class BlockDeflate;

// A new part's bytes as they are written, deflated in blocks as they come,
// a large part's on several threads (or kept as they are, for a member stored
// without compression): in memory up to a
// bound, beyond it in an unnamed temporary file, so that the usual small
// part costs no file and a large sheet little memory. The stored bytes are
// read back at any place for the zip writer.
class PartBuffer final : public QIODevice
{
public:
    static constexpr qint64 defaultMemoryBound = qint64(16) << 20;

    explicit PartBuffer(bool deflate, qint64 memoryBound = defaultMemoryBound);
    ~PartBuffer() override;

    // The size expected, for sizing the deflate state; before any write.
    void expect(qint64 size) { m_expected = size; }
    // Ends the deflated stream; throws PackageError when it cannot be held.
    void finish();

    bool isSequential() const override { return true; }
    bool deflated() const { return m_deflate; }
    // The part's own size, the stored size and the part's CRC-32.
    qint64 size() const override { return m_size; }
    qint64 storedSize() const { return m_storedSize; }
    quint32 crc() const { return m_crc; }
    // The deflated stream's blocks, for a thread that may help compress
    // them; null for a stored part.
    BlockDeflate* blocks() const { return m_deflater.get(); }
    // Copies up to length stored bytes from place at into data; the number
    // copied, or -1 when the temporary file cannot be read.
    qint64 readAt(qint64 at, char* data, qint64 length) const;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool store(const char* data, qint64 length);
    bool deflate(const char* data, qint64 length, bool last);

    bool m_deflate;
    qint64 m_memoryBound;
    qint64 m_expected = -1;
    std::unique_ptr<BlockDeflate> m_deflater;
    bool m_started = false;
    QByteArray m_memory;
    int m_file = -1;
    qint64 m_size = 0;
    qint64 m_storedSize = 0;
    quint32 m_crc = 0;
};

} // namespace ooxml
