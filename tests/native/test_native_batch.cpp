// The batch's side of the native engine: --engine on the command line, and the
// run's changes (one per attribute, or mode All) as the one edit the engine makes.
#include "base/Failure.h"
#include "batch/BatchOptions.h"
#include "batch/NativeEngine.h"

#include <QTest>

#include <optional>

// QFETCH and QTEST need these types declared as metatypes to carry the enum and the optional
// values in data rows.
Q_DECLARE_METATYPE(BatchOptions::Engine)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<quint32>)

class TestNativeBatch final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesEngine_data();
    void parsesEngine();
    void mergesChanges_data();
    void mergesChanges();
    void refusesValuesAsTheOfficePathDoes_data();
    void refusesValuesAsTheOfficePathDoes();
};

void TestNativeBatch::parsesEngine_data()
{
    QTest::addColumn<QStringList>("engine");
    QTest::addColumn<BatchOptions::Engine>("expected");
    QTest::addColumn<QString>("error");
    // With no --engine argument the engine is Auto.
    QTest::newRow("default") << QStringList{} << BatchOptions::Engine::Auto << "";
    QTest::newRow("auto") << QStringList{"--engine", "auto"} << BatchOptions::Engine::Auto << "";
    QTest::newRow("native") << QStringList{"--engine", "native"} << BatchOptions::Engine::Native << "";
    // The --engine=value form is accepted as well as a separate value argument.
    QTest::newRow("office") << QStringList{"--engine=office"} << BatchOptions::Engine::Office << "";
    // An unknown name gives a usage error; the expected engine is not checked on such rows.
    QTest::newRow("unknown") << QStringList{"--engine", "fast"} << BatchOptions::Engine::Auto
                             << "--engine is auto, native or office, not \"fast\"";
    // Matching is case-sensitive: "Native" is refused like any unknown name.
    QTest::newRow("case") << QStringList{"--engine", "Native"} << BatchOptions::Engine::Auto
                          << "--engine is auto, native or office, not \"Native\"";
}

void TestNativeBatch::parsesEngine()
{
    QFETCH(QStringList, engine);
    QFETCH(QString, error);
    // Every row shares the same valid size, output folder and input file, so only the engine
    // argument can make the parse fail.
    const BatchCommandLine line = BatchCommandLine::parse(
        QStringList{"--size", "9", "--output-dir", "out"} + engine + QStringList{"a.xlsx"}, 2);
    QCOMPARE(line.error, error);
    QCOMPARE(line.action, error.isEmpty() ? BatchCommandLine::Action::Run : BatchCommandLine::Action::UsageError);
    if (error.isEmpty())
        QTEST(line.options.engine, "expected");
    // The help text must list all three values.
    QVERIFY(BatchCommandLine::helpText().contains("--engine auto|native|office"));
}

void TestNativeBatch::mergesChanges_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<std::optional<double>>("size");
    QTest::addColumn<std::optional<quint32>>("color");
    using Name = std::optional<QString>;
    using Size = std::optional<double>;
    using Color = std::optional<quint32>;
    // Colours are given as #RRGGBB text but expected as 0xBBGGRR: #1E90FF becomes 0xFF901E, and
    // 000080 without '#' becomes 0x800000.
    QTest::newRow("all three") << QStringList{"--font", "DejaVu Serif", "--size", "10.5", "--color", "#1E90FF"}
                               << Name("DejaVu Serif") << Size(10.5) << Color(0xFF901Eu);
    // Flag order does not matter, and each attribute not given stays an empty optional.
    QTest::newRow("name and colour") << QStringList{"--color", "000080", "--font", "X"} << Name("X") << Size()
                                     << Color(0x800000u);
    // A trailing decimal point still parses: "12." gives 12.
    QTest::newRow("size alone, trailing point") << QStringList{"--size", "12."} << Name() << Size(12) << Color();
    // 409 is accepted while 409.5 is refused below; black is 0, a set colour distinct from an
    // empty optional.
    QTest::newRow("size and colour black")
        << QStringList{"--size", "409", "--color", "#000000"} << Name() << Size(409) << Color(0u);
}

void TestNativeBatch::mergesChanges()
{
    QFETCH(QStringList, arguments);
    const BatchCommandLine line = BatchCommandLine::parse(arguments + QStringList{"--in-place", "a.xlsx"}, 1);
    QCOMPARE(line.error, QString());
    // editOf merges every change of the run into the one FontEdit.
    const ooxml::FontEdit edit = NativeEngine::editOf(line.options.changes);
    QTEST(edit.name, "name");
    QTEST(edit.size, "size");
    QTEST(edit.color, "color");
}

void TestNativeBatch::refusesValuesAsTheOfficePathDoes_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<quint32>("color");
    // 0.5 and 409.5 lie outside the accepted sizes, and a decimal comma is refused.
    QTest::newRow("size too small") << "0.5" << 0u;
    QTest::newRow("size too large") << "409.5" << 0u;
    QTest::newRow("size with a comma") << "10,5" << 0u;
    // 0x1000000 is one past 0xFFFFFF, the largest 24-bit colour.
    QTest::newRow("colour past white") << "10" << 0x1000000u;
}

// The window's values reach the batch unchecked only through the run's
// options; the native engine refuses what the office path refuses.
void TestNativeBatch::refusesValuesAsTheOfficePathDoes()
{
    QFETCH(QString, size);
    QFETCH(quint32, color);
    // The change is built directly, without command-line parsing, so editOf itself must refuse
    // each value.
    FontChange change;
    change.mode = ChangeMode::All;
    change.fontName = QStringLiteral("X");
    change.fontSize = size;
    change.color = color;
    QVERIFY_THROWS_EXCEPTION(Failure, NativeEngine::editOf({change}));
    // The block is not a batch scope.
    QVERIFY_THROWS_EXCEPTION(Failure, NativeEngine::scopeOf(ChangeScope::Block));
    // ActiveSheetOnly maps to the edit's ActiveSheet scope.
    QCOMPARE(NativeEngine::scopeOf(ChangeScope::ActiveSheetOnly), ooxml::EditScope::ActiveSheet);
}

QTEST_GUILESS_MAIN(TestNativeBatch)
#include "test_native_batch.moc"
