// File names as bytes: every name survives the way through text, and the form
// shown to people gives the bytes back.
#include "base/FileName.h"

#include <QProcess>
#include <QTest>

class TestFileName final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryByte_data();
    void keepsEveryByte();
};

void TestFileName::keepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("text");

    QTest::newRow("plain") << QByteArray("Book 1.xlsx") << "Book 1.xlsx" << true;
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8a.xlsx")
                           << QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8a.xlsx") << true;
    QTest::newRow("two stray bytes") << QByteArray("bad\xff\xfe.xlsx") << "bad\\xFF\\xFE.xlsx" << false;
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.xlsx") << "caf\\xE9.xlsx" << false;
    // An encoded surrogate and an overlong '/' are not UTF-8 either.
    QTest::newRow("encoded surrogate") << QByteArray("a\xed\xb2\x80z") << "a\\xED\\xB2\\x80z" << false;
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xafz") << "a\\xC0\\xAFz" << false;
    QTest::newRow("cut sequence at the end") << QByteArray("a\xe2\x82") << "a\\xE2\\x82" << false;
    QTest::newRow("C1 control character") << QByteArray("a\xc2\x85"
                                                        "b\xc2\xa0")
                                          << QString::fromUtf8("a\\xC2\\x85b\xc2\xa0") << true;
    QTest::newRow("control characters and backslash")
        << QByteArray("tab\there\nnew\\x41") << "tab\\x09here\\x0Anew\\\\x41" << true;
}

void TestFileName::keepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(bool, text);
    const QString decoded = FileName::fromBytes(bytes);
    QCOMPARE(FileName::toBytes(decoded), bytes);
    QCOMPARE(FileName::shown(bytes), shown);
    QCOMPARE(FileName::shown(decoded), shown);
    QCOMPARE(FileName::isText(bytes), text);
    if (text)
        QCOMPARE(decoded, QString::fromUtf8(bytes));

    // As the help says: printf '%b' turns the shown form back into the name.
    QProcess printf;
    printf.start(QStringLiteral("/usr/bin/printf"), {QStringLiteral("%b"), shown});
    QVERIFY(printf.waitForFinished(10000));
    QCOMPARE(printf.readAllStandardOutput(), bytes);
}

QTEST_APPLESS_MAIN(TestFileName)
#include "test_file_name.moc"
