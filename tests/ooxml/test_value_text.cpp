// A cell value's text read as a number: the same answer as QByteArray's
// reading, to the bit, whether or not the quick path for plain decimals takes it.
#include "ooxml/ValueText.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

// Compares the doubles' bytes, so 0 and -0 count as different where == would call them equal.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Points into the bytes of text without copying them, so text must outlive the view.
std::string_view view(const QByteArray& text)
{
    return std::string_view(text.constData(), size_t(text.size()));
}

} // namespace

class TestValueText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numberAsQtReadsIt_data();
    void numberAsQtReadsIt();
    void plainDecimalsRoundAsQt();
    void integerAsQtReadsIt_data();
    void integerAsQtReadsIt();
};

void TestValueText::numberAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("text");
    // Texts Qt takes and texts it refuses, side by side: surrounding whitespace, leading zeros,
    // long digit runs, exponents, signs, a bare point, and texts with something after the number.
    const char* cases[] = {"0",
                           "-0",
                           "-0.000",
                           "31190",
                           "12.5",
                           " 12.5\n",
                           "\t7 ",
                           "0.1",
                           "0.3",
                           "-2",
                           "007",
                           "00.50",
                           "123456789012345",
                           "1234567890123456",
                           "9007199254740993",
                           "0.000000000000001",
                           "999999999999999.9",
                           "1.7976931348623157e308",
                           "1e5",
                           "1E-3",
                           "+3",
                           "5.",
                           ".5",
                           "-",
                           "",
                           " ",
                           "1.2.3",
                           "12a",
                           "0x10",
                           "inf",
                           "nan",
                           "1,5",
                           "--1",
                           "4 2"};
    for (const char* text : cases)
        QTest::newRow(QByteArray("\"" + QByteArray(text) + "\"").constData()) << QByteArray(text);
}

void TestValueText::numberAsQtReadsIt()
{
    QFETCH(QByteArray, text);
    bool ok = false;
    // Qt reads the trimmed text while number gets the text untrimmed, so number must skip the
    // whitespace around rows such as the tab one itself.
    const double expected = text.trimmed().toDouble(&ok);
    const std::optional<double> read = ooxml::ValueText::number(view(text));
    // Any text Qt refuses must give no value, and any text it takes must give one.
    QCOMPARE(read.has_value(), ok);
    if (ok)
        QVERIFY2(sameBits(*read, expected), qPrintable(QString::number(*read, 'g', 17)));
}

void TestValueText::plainDecimalsRoundAsQt()
{
    // Decimals of up to 15 digits with the point anywhere: each one's
    // correctly rounded double is what Qt reads.
    QRandomGenerator random(26);
    // A fixed seed, so a failing text comes back on every run.
    for (int i = 0; i < 200000; ++i) {
        const int digits = 1 + int(random.bounded(15));
        QByteArray text;
        for (int d = 0; d < digits; ++d)
            text += char('0' + random.bounded(10));
        // point runs from 0 to digits, and only 1 to digits - 1 inserts a point, so two of the
        // digits + 1 choices stay integers; with 4 digits and point 2, 1234 becomes 12.34.
        const int point = int(random.bounded(digits + 1));
        if (point > 0 && point < digits)
            text.insert(point, '.');
        if (random.bounded(2))
            text.prepend('-');
        // Leading zeros and trailing zeros after the point stay as the random digits give them.
        const double expected = text.toDouble();
        const std::optional<double> read = ooxml::ValueText::number(view(text));
        QVERIFY2(read && sameBits(*read, expected), text.constData());
    }
}

void TestValueText::integerAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("text");
    const char* cases[] = {"0",
                           "17",
                           " 17 ",
                           "0017",
                           "-1",
                           "+2",
                           "",
                           "1.0",
                           "12a",
                           "999999999999999999",
                           "9223372036854775807",
                           "9223372036854775808",
                           "1 2"};
    for (const char* text : cases)
        QTest::newRow(QByteArray("\"" + QByteArray(text) + "\"").constData()) << QByteArray(text);
}

void TestValueText::integerAsQtReadsIt()
{
    QFETCH(QByteArray, text);
    bool ok = false;
    // The same check for integers, against toLongLong on the trimmed text, including the rows at
    // and one past the largest qint64.
    const qint64 expected = text.trimmed().toLongLong(&ok);
    const std::optional<qint64> read = ooxml::ValueText::integer(view(text));
    QCOMPARE(read.has_value(), ok);
    if (ok)
        QCOMPARE(*read, expected);
}

QTEST_APPLESS_MAIN(TestValueText)
#include "test_value_text.moc"
