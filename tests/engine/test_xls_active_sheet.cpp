// The sheet a binary workbook marks as the one it opens on, read from the file.
#include "EngineTestFiles.h"

#include "engine/calc/XlsActiveSheet.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using engine::calc::XlsActiveSheet;

// Copies a workbook from tests/data into a temporary folder, cut to a given length when asked. It
// then checks that XlsActiveSheet::read gives the index of the sheet the file marks, or no value.
class XlsActiveSheetTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markedSheet_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("bytes"); // how much of the file to keep; -1 all
        QTest::addColumn<int>("marked"); // -1 none
        // Only the binary .xls files give an index. The xlsx and ods rows expect no value even
        // though their files also mark a second sheet.
        QTest::newRow("second sheet marked") << "second-active.xls" << -1 << 1;
        QTest::newRow("first sheet marked") << "richtext.xls" << -1 << 0;
        QTest::newRow("xlsx") << "second-active.xlsx" << -1 << -1;
        QTest::newRow("ods") << "second-active.ods" << -1 << -1;
        // The compound file header fills the first 512 bytes, so this copy reaches no FAT sector
        // or stream.
        QTest::newRow("header only") << "second-active.xls" << 512 << -1;
        QTest::newRow("cut in the middle") << "second-active.xls" << 2048 << -1;
        QTest::newRow("empty") << "second-active.xls" << 0 << -1;
    }

    void markedSheet()
    {
        QFETCH(QString, file);
        QFETCH(int, bytes);
        QFETCH(int, marked);
        QFile source(EngineTestFiles::sourceDir() + QStringLiteral("/tests/data/") + file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray content = source.readAll();
        // Each truncation row cuts at most 2048 bytes, so the file must be longer than that for
        // the cut to leave a partial file.
        QVERIFY(content.size() > 2048);
        if (bytes >= 0)
            content.truncate(bytes);
        QTemporaryDir dir;
        // The copy keeps the source's name, so the reader sees the same extension.
        QFile copy(dir.filePath(file));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(content);
        copy.close();
        const std::optional<int> read = XlsActiveSheet::read(copy.fileName());
        // No value compares as -1, which the data rows use for "none".
        QCOMPARE(read.value_or(-1), marked);
    }

    // A file whose sector chain loops back on itself ends the read, with nothing.
    void loopingChain()
    {
        QFile source(EngineTestFiles::sourceDir() + QStringLiteral("/tests/data/second-active.xls"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray content = source.readAll();
        // The first FAT sector: every entry points at sector 0.
        const auto le32 = [&](int at) {
            return quint32(quint8(content[at])) | quint32(quint8(content[at + 1])) << 8
                | quint32(quint8(content[at + 2])) << 16 | quint32(quint8(content[at + 3])) << 24;
        };
        // The header's entry at 0x4C is the number of the first FAT sector. Sector n starts at (n
        // + 1) * 512 because the 512-byte header comes first; an entry of 7 gives offset 4096.
        const int fatOffset = int(le32(0x4C) + 1) * 512;
        // A 512-byte sector holds 128 four-byte entries. Zeroing all of them makes every chain
        // through those sectors lead to sector 0, so following a chain goes round in a loop.
        for (int i = 0; i < 128; ++i)
            for (int b = 0; b < 4; ++b)
                content[fatOffset + 4 * i + b] = 0;
        QTemporaryDir dir;
        QFile copy(dir.filePath(QStringLiteral("loop.xls")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(content);
        copy.close();
        // The read must end on its own and give no value.
        QVERIFY(!XlsActiveSheet::read(copy.fileName()));
    }

    // A path that does not exist gives no value rather than failing the test.
    void missingFile() { QVERIFY(!XlsActiveSheet::read(QStringLiteral("/nonexistent/fontvane/book.xls"))); }
};

QTEST_APPLESS_MAIN(XlsActiveSheetTest)
#include "test_xls_active_sheet.moc"
