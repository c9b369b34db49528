// A new part's bytes, deflated (or kept) as they are written, in memory or,
// past the bound, in a temporary file: what is read back is the part.
#include "ooxml/PartBuffer.h"

#include <zlib.h>

#include <QRandomGenerator>
#include <QTest>

namespace {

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

QByteArray inflated(const QByteArray& deflated, int size)
{
    QByteArray out(size, '\0');
    z_stream stream = {};
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.constData()));
    stream.avail_in = uInt(deflated.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return status == Z_STREAM_END && stream.total_out == uLong(size) ? out : QByteArray();
}

} // namespace

class TestPartBuffer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
};

void TestPartBuffer::roundTrip_data()
{
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("expected"); // -1: none given

    QTest::newRow("deflated, empty") << true << qint64(1) << 0 << qint64(-1);
    QTest::newRow("deflated, small, in memory") << true << qint64(1 << 20) << 3000 << qint64(3000);
    QTest::newRow("deflated, past the bound") << true << qint64(4096) << 300000 << qint64(300000);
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
    // Text that compresses, as a sheet does, with some noise.
    QByteArray part;
    QRandomGenerator random(7);
    while (part.size() < size)
        part += "<c r=\"A" + QByteArray::number(part.size()) + "\" s=\"" + QByteArray::number(random.bounded(40))
            + "\"><v>" + QByteArray::number(random.generate()) + "</v></c>";
    part.truncate(size);

    ooxml::PartBuffer buffer(deflate, bound);
    QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    if (expected >= 0)
        buffer.expect(expected);
    for (int at = 0; at < part.size(); at += 1000)
        QCOMPARE(buffer.write(part.mid(at, 1000)), qint64(part.mid(at, 1000).size()));
    buffer.finish();

    QCOMPARE(buffer.size(), qint64(size));
    const QByteArray stored = storedBytes(buffer);
    QCOMPARE(stored.size(), int(buffer.storedSize()));
    if (deflate) {
        QCOMPARE(inflated(stored, size), part);
        QCOMPARE(buffer.crc(), quint32(crc32(0, reinterpret_cast<const Bytef*>(part.constData()), uInt(size))));
        if (size > 10000)
            QVERIFY(stored.size() < size / 2);
    } else {
        QCOMPARE(stored, part);
    }
}

QTEST_APPLESS_MAIN(TestPartBuffer)
#include "test_part_buffer.moc"
