#pragma once

#include <QIODevice>

namespace ooxml {

// A new part's bytes as they are written: in memory up to a bound, beyond it
// in an unnamed temporary file, so that the usual small part costs no file
// and a large sheet no memory. Read back at any place for the zip writer.
class PartBuffer final : public QIODevice
{
public:
    static constexpr qint64 defaultMemoryBound = qint64(16) << 20;

    explicit PartBuffer(qint64 memoryBound = defaultMemoryBound);
    ~PartBuffer() override;

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_size; }
    bool inMemory() const { return m_file < 0; }
    // The bytes, while they are in memory.
    const QByteArray& memory() const { return m_memory; }
    // Room for the bytes expected, so that they are not moved as they grow.
    void expect(qint64 size);
    // Copies up to length bytes from place at into data; the number copied,
    // or -1 when the temporary file cannot be read.
    qint64 readAt(qint64 at, char* data, qint64 length) const;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool spill();

    qint64 m_memoryBound;
    QByteArray m_memory;
    int m_file = -1;
    qint64 m_size = 0;
};

} // namespace ooxml
