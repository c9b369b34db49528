// A new part's bytes, deflated (or kept) as they are written, in memory or,
// past the bound, in a temporary file: what is read back is the part. Large
// parts are deflated in blocks on helper threads and joined into one stream.
#include "ooxml/BlockDeflate.h"
#include "ooxml/PartBuffer.h"
#include "ooxml/ThreadBudget.h"

#include <zlib.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

namespace {

// Reads the whole stored form back through readAt in 777-byte pieces, each starting where the last
// one ended. A read that returns zero or less before storedSize bytes are in gives an empty array,
// so the caller's size comparison fails instead of the loop spinning.
QByteArray storedBytes(const ooxml::PartBuffer& part)
{
    QByteArray stored(int(part.storedSize()), '\0');
    // In uneven pieces, as the zip writer reads.
    for (qint64 at = 0; at < stored.size();) {
        const qint64 got = part.readAt(at, stored.data() + at, 777);
        if (got <= 0)
            return {};
        at += got;
    }
    return stored;
}

// Text that compresses, as a sheet does, with some noise.
QByteArray sheetLike(int size, quint32 seed = 7)
{
    QByteArray part;
    // Room for the last cell, which can run past size before the truncate below.
    part.reserve(size + 100);
    // A fixed seed gives the same bytes on every run; blocksJoinedWhateverTheThreads passes the
    // size as the seed, so each of its rows has other content.
    QRandomGenerator random(seed);
    while (part.size() < size)
        part += "<c r=\"A" + QByteArray::number(part.size()) + "\" s=\"" + QByteArray::number(random.bounded(40))
            + "\"><v>" + QByteArray::number(random.generate()) + "</v></c>";
    // Cuts the last cell mid-way, so the part is exactly size bytes and need not end on a tag.
    part.truncate(size);
    return part;
}

// Counts this process's threads as the entries under /proc/self/task, one per thread on Linux;
// tests compare counts taken before and after to see helpers start and stop.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The rows below are sized around this, so parts end just before, on and just after block edges.
constexpr int block = int(ooxml::BlockDeflate::blockSize);

// One whole raw deflate stream: it ends where the bytes end, nothing after.
QByteArray inflated(const QByteArray& deflated, int size)
{
    // The output room is exactly size bytes; windowBits -15 below means a raw stream with no zlib
    // header or trailer, the form a zip member holds.
    QByteArray out(size, '\0');
    z_stream stream = {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    // All input and all output room are given at once, so one Z_FINISH call reaches Z_STREAM_END
    // on a complete stream.
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // Empty unless the stream ended, filled exactly size bytes and used every input byte, so bytes
    // after the final block and a short stream both fail.
    return status == Z_STREAM_END && stream.total_out == uLong(size) && stream.avail_in == 0 ? out : QByteArray();
}

} // namespace

class TestPartBuffer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function, so a core count set by one test does not carry into the next.
    void cleanup() { ooxml::ThreadBudget::setCores(0); }
    void roundTrip_data();
    void roundTrip();
    void blocksJoinedWhateverTheThreads_data();
    void blocksJoinedWhateverTheThreads();
    void helpersHeldToTheCores();
    void endedMidPartLeavesNoThread();
    void outsideHelperLeavingMidPart();
};

void TestPartBuffer::roundTrip_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("expected"); // -1: none given

    // Bound 1 with no bytes written: the empty part must still finish and read back as a stream
    // that inflates to zero bytes.
    QTest::newRow("deflated, empty") << true << qint64(1) << 0 << qint64(-1);
    QTest::newRow("deflated, small, in memory") << true << qint64(1 << 20) << 3000 << qint64(3000);
    QTest::newRow("deflated, past the bound") << true << qint64(4096) << 300000 << qint64(300000);
    // The size given to expect is far below the bytes written, so the buffer must cope with a
    // wrong hint.
    QTest::newRow("deflated, larger than expected") << true << qint64(4096) << 300000 << qint64(100);
    QTest::newRow("stored, in memory") << false << qint64(1 << 20) << 3000 << qint64(-1);
    QTest::newRow("stored, past the bound") << false << qint64(4096) << 300000 << qint64(-1);
}

void TestPartBuffer::roundTrip()
{
    QFETCH(bool, deflate);
    QFETCH(qint64, bound);
    QFETCH(int, size);
    QFETCH(qint64, expected);
    const QByteArray part = sheetLike(size);

    ooxml::PartBuffer buffer(deflate, bound);
    QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    if (expected >= 0)
        buffer.expect(expected);
    // Writes in 1000-byte pieces, and each write must report its whole piece taken.
    for (int at = 0; at < part.size(); at += 1000)
        QCOMPARE(buffer.write(part.mid(at, 1000)), qint64(part.mid(at, 1000).size()));
    buffer.finish();

    // size() is the plain length of the part, whether it was deflated or stored.
    QCOMPARE(buffer.size(), qint64(size));
    const QByteArray stored = storedBytes(buffer);
    QCOMPARE(stored.size(), int(buffer.storedSize()));
    if (deflate) {
        QCOMPARE(inflated(stored, size), part);
        // crc() is of the plain bytes, not of the deflated ones.
        QCOMPARE(buffer.crc(), quint32(crc32(0, reinterpret_cast<const Bytef*>(part.constData()), uInt(size))));
        // Only large parts must shrink by half; sheetLike text repeats enough for that.
        if (size > 10000)
            QVERIFY(stored.size() < size / 2);
    } else {
        QCOMPARE(stored, part);
    }
}

void TestPartBuffer::blocksJoinedWhateverTheThreads_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("bound");

    QTest::newRow("a block less one byte") << block - 1 << qint64(64 << 20);
    QTest::newRow("one block") << block << qint64(64 << 20);
    QTest::newRow("a block and one byte") << block + 1 << qint64(64 << 20);
    QTest::newRow("two blocks and one byte") << 2 * block + 1 << qint64(64 << 20);
    QTest::newRow("seven blocks and a bit, past the bound") << 7 * block + 12345 << qint64(1 << 20);
}

void TestPartBuffer::blocksJoinedWhateverTheThreads()
{
    QFETCH(int, size);
    QFETCH(qint64, bound);
    const QByteArray part = sheetLike(size, quint32(size));
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(part.constData()), uInt(size)));
    QByteArray first;
    // One core: every block deflated on the writing thread; more: on helpers.
    for (int cores : {1, 2, 4}) {
        ooxml::ThreadBudget::setCores(cores);
        // Held for the whole run; in helpersHeldToTheCores each live Edit takes one core from what
        // take can return.
        const ooxml::ThreadBudget::Edit running;
        ooxml::PartBuffer buffer(true, bound);
        QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        buffer.expect(size);
        // Pieces that straddle the blocks' ends, as the splice writes.
        for (int at = 0; at < size; at += 262139)
            QCOMPARE(buffer.write(part.mid(at, 262139)), qint64(part.mid(at, 262139).size()));
        buffer.finish();
        QCOMPARE(buffer.size(), qint64(size));
        QCOMPARE(buffer.crc(), crc);
        const QByteArray stored = storedBytes(buffer);
        QCOMPARE(inflated(stored, size), part);
        QVERIFY(stored.size() < size / 2);
        // The bytes from the first core count are kept, and every later count must give the same
        // bytes, so the way blocks are split and joined never depends on how many threads ran.
        if (first.isNull())
            first = stored;
        else
            QVERIFY2(stored == first, qPrintable(QStringLiteral("%1 cores made other bytes").arg(cores)));
    }
}

// Each row's helpers equal max(0, cores - 1 - others): with 4 cores and 2 other edits that is 4 -
// 1 - 2 = 1, and with 3 cores and 5 others the count would be negative and is 0.
void TestPartBuffer::helpersHeldToTheCores()
{
    // cores, edits running besides this one, helpers expected
    const struct
    {
        int cores;
        int others;
        int helpers;
    } cases[] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {4, 0, 3}, {4, 2, 1}, {3, 5, 0}};
    // Eight blocks, enough work for every helper a row allows.
    const QByteArray part = sheetLike(8 * block);
    for (const auto& c : cases) {
        ooxml::ThreadBudget::setCores(c.cores);
        const ooxml::ThreadBudget::Edit running;
        std::vector<std::unique_ptr<ooxml::ThreadBudget::Edit>> others;
        for (int i = 0; i < c.others; ++i)
            others.push_back(std::make_unique<ooxml::ThreadBudget::Edit>());
        // Counted before the deflater exists, so any extra threads after this are its helpers.
        const int before = threadCount();
        QByteArray out;
        // The sink appends each piece of deflated output and returns true so deflating goes on.
        ooxml::BlockDeflate deflate(6, [&](const char* data, qint64 length) {
            out.append(data, int(length));
            return true;
        });
        int most = 0;
        // Sixteen half-block writes; every second one completes a block.
        for (int at = 0; at < part.size(); at += block / 2) {
            QVERIFY(deflate.write(part.constData() + at, block / 2));
            most = std::max(most, deflate.helpers());
            // Never more new threads than the helpers the deflater reports at that moment.
            QVERIFY(threadCount() <= before + deflate.helpers());
        }
        QVERIFY(deflate.finish());
        QCOMPARE(most, c.helpers);
        // Given back at the end, for the next part or file.
        QCOMPARE(deflate.helpers(), 0);
        // With this edit and the others still alive, the budget left is handed back in full; take
        // claims it and give returns it at once, so the next row starts from the same state.
        QCOMPARE(ooxml::ThreadBudget::take(c.cores), std::max(0, c.cores - 1 - c.others));
        ooxml::ThreadBudget::give(std::max(0, c.cores - 1 - c.others));
        QCOMPARE(inflated(out, part.size()), part);
    }
}

void TestPartBuffer::endedMidPartLeavesNoThread()
{
    // Four cores leave room for helpers, so writing six blocks starts threads.
    ooxml::ThreadBudget::setCores(4);
    // Counted before the Edit and the buffer exist.
    const int before = threadCount();
    {
        const ooxml::ThreadBudget::Edit running;
        auto buffer = std::make_unique<ooxml::PartBuffer>(true, 1 << 20);
        QVERIFY(buffer->open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray part = sheetLike(6 * block);
        QCOMPARE(buffer->write(part), qint64(part.size()));
        // Six whole blocks written without finish have already started helper threads.
        QVERIFY(threadCount() > before);
        // As when the edit stops: the buffer goes without finish().
        buffer.reset();
        // Destroying the buffer must stop and join its helpers, not leave them running.
        QCOMPARE(threadCount(), before);
    }
    // With the Edit gone as well, all four cores are free again.
    QCOMPARE(ooxml::ThreadBudget::take(4), 4);
    ooxml::ThreadBudget::give(4);
}

void TestPartBuffer::outsideHelperLeavingMidPart()
{
    // The thread reading ahead helps, then leaves with blocks still waiting
    // and no core left for a helper: the writing thread takes them up at once.
    ooxml::ThreadBudget::setCores(1);
    const ooxml::ThreadBudget::Edit running;
    // Nine blocks and ten bytes, so a partial block is left over for finish.
    const QByteArray part = sheetLike(9 * block + 10);
    QByteArray out;
    ooxml::BlockDeflate deflate(6, [&](const char* data, qint64 length) {
        out.append(data, int(length));
        return true;
    });
    {
        // Makes this thread a helper until the closing brace.
        ooxml::BlockDeflate::OutsideHelper helper(deflate);
        // Three blocks and one byte: three blocks wait, and the one byte starts the fourth.
        QVERIFY(deflate.write(part.constData(), 3 * block + 1));
        // Deflates one waiting block on this thread; it must have found one.
        QVERIFY(helper.helpOnce());
        // Completes the fourth block, 4 * block + 1 bytes in all.
        QVERIFY(deflate.write(part.constData() + 3 * block + 1, block));
    }
    // Now 5 * block + 1 bytes in all. The helper is gone and one core allows no helper thread, so
    // this write must deflate the waiting blocks itself.
    QVERIFY(deflate.write(part.constData() + 4 * block + 1, block));
    // Every block submitted so far is out: inflated, it is the first five blocks.
    z_stream stream = {};
    QVERIFY(inflateInit2(&stream, -15) == Z_OK);
    QByteArray first(5 * block, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(out.data());
    stream.avail_in = uInt(out.size());
    stream.next_out = reinterpret_cast<Bytef*>(first.data());
    stream.avail_out = uInt(first.size());
    // Z_SYNC_FLUSH decodes what is there without needing the stream's end; Z_BUF_ERROR is accepted
    // because the input stops before the stream ends.
    const int status = inflate(&stream, Z_SYNC_FLUSH);
    inflateEnd(&stream);
    QVERIFY(status == Z_OK || status == Z_BUF_ERROR);
    // The five whole blocks can already be decoded from what the sink has received, while the one
    // byte of the sixth block is still held.
    QCOMPARE(int(stream.total_out), 5 * block);
    QVERIFY(first == part.left(5 * block));
    // The rest of the part, from 5 * block + 1 to its end.
    QVERIFY(deflate.write(part.constData() + 5 * block + 1, part.size() - 5 * block - 1));
    QVERIFY(deflate.finish());
    QCOMPARE(inflated(out, part.size()), part);
}

QTEST_APPLESS_MAIN(TestPartBuffer)
#include "test_part_buffer.moc"
