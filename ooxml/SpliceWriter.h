#pragma once

#include <QByteArray>

#include <memory>
#include <vector>

class QIODevice;

namespace ooxml {

// Copies a part's original bytes to an output as they stream by, with edits
// spliced in at given places. Bytes are kept only from the oldest place that
// may still be edited, so memory follows the largest held element, not the part.
class SpliceWriter
{
public:
    explicit SpliceWriter(QIODevice& out);

    // The next original bytes.
    void append(const char* data, qint64 size);
    // Original bytes [from, to), which must not be written yet; they are the
    // writer's own, valid until the next append().
    QByteArray slice(qint64 from, qint64 to) const;
    // Replaces original bytes [from, to) with text; edits come in order of place.
    void replace(qint64 from, qint64 to, QByteArray text);
    // The same with text the caller keeps: copied only when it must wait.
    void replace(qint64 from, qint64 to, const char* text, qint64 size);
    // Writes everything before position (edits included) and lets it go.
    void flushTo(qint64 position);
    // Writes the rest; throws PackageError when the output fails.
    void finish();

    // Bytes held, for bounding what one element may hold.
    qint64 held() const { return m_pending.size() - m_head; }

private:
    bool writesAtOnce(qint64 from) const;
    void writeAt(qint64 from, qint64 to, const char* text, qint64 size);
    void write(const char* data, qint64 size);
    void drain();

    QIODevice& m_out;
    QByteArray m_pending; // original bytes from m_pendingStart
    qint64 m_pendingStart = 0;
    int m_head = 0; // m_pending[m_head] is at the first byte not written
    struct Edit
    {
        qint64 from;
        qint64 to;
        QByteArray text;
    };
    std::vector<Edit> m_edits;
    std::unique_ptr<char[]> m_outBuffer;
    int m_outSize = 0;
};

} // namespace ooxml
