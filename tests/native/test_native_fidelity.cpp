// The native engine on workbooks the test writes (openpyxl, xlsxwriter, a
// hand-written package): every member it need not change keeps its stored
// bytes, a changed sheet differs only in the style index of changed cells,
// exactly the cells that show text change, and openpyxl reads the new fonts.
#include "base/Failure.h"
#include "ooxml/NativeEdit.h"

#include "NativeScripts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Hashes the whole file as hex SHA-256, or returns an empty array when the file cannot be opened;
// the tests take it before and after each edit to show the input is never written.
QByteArray sha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Pairs the font edit and scope given to editFonts with the same edit spelled out as the arguments
// check_package.py expects, so both sides check one edit.
struct Edit
{
    ooxml::FontEdit edit;
    ooxml::EditScope scope;
    QStringList checkArguments; // name, size, colour for check_package.py
};

// "active" yields a name and size on the active sheet only, passing "-" as the colour argument;
// any other string, "workbook" included, yields name, size and colour over the whole workbook.
Edit editFor(const QString& scope)
{
    if (scope == QLatin1String("active")) {
        ooxml::FontEdit edit;
        edit.name = QStringLiteral("Liberation Serif");
        edit.size = 9.5;
        return {edit, ooxml::EditScope::ActiveSheet, {"Liberation Serif", "9.5", "-"}};
    }
    ooxml::FontEdit edit;
    edit.name = QStringLiteral("DejaVu Sans Mono");
    edit.size = 13;
    edit.color = 0xFF901Eu; // #1E90FF, red in the low byte
    return {edit, ooxml::EditScope::Workbook, {"DejaVu Sans Mono", "13", "1E90FF"}};
}

} // namespace

class TestNativeFidelity final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs the generator, which writes the workbooks under in/<group>/ and prints a JSON manifest;
    // the "agree" and "fidelity" groups must both be non-empty, and out/ must exist before any
    // edit writes there.
    void initTestCase();
    void keepsWhatItNeedNotChange_data();
    void keepsWhatItNeedNotChange();
    void refusesWhatItCannotDecide_data();
    void refusesWhatItCannotDecide();

private:
    QTemporaryDir m_dir;
    // Each file's entry is read for "expect", "why", "shown" (sheet -> cell -> whether it shows
    // text) and "active".
    QJsonObject m_made; // group -> file -> what it is for
};

void TestNativeFidelity::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    const QByteArray made = runScript({kScripts + "/make_native_workbooks.py", m_dir.filePath("in")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_made = QJsonDocument::fromJson(made).object();
    QVERIFY(!m_made.value("agree").toObject().isEmpty());
    QVERIFY(!m_made.value("fidelity").toObject().isEmpty());
    QDir().mkpath(m_dir.filePath("out"));
}

void TestNativeFidelity::keepsWhatItNeedNotChange_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("scope");
    // Crosses every file in both groups with both scopes, so one file gives two rows named "file
    // workbook" and "file active"; the "route" group is left to refusesWhatItCannotDecide.
    for (const QString group : {QStringLiteral("agree"), QStringLiteral("fidelity")}) {
        const QJsonObject files = m_made.value(group).toObject();
        for (const QString& file : files.keys()) {
            for (const QString scope : {QStringLiteral("workbook"), QStringLiteral("active")})
                QTest::addRow("%s %s", qPrintable(file), qPrintable(scope)) << group << file << scope;
        }
    }
}

void TestNativeFidelity::keepsWhatItNeedNotChange()
{
    QFETCH(QString, group);
    QFETCH(QString, file);
    QFETCH(QString, scope);
    const QJsonObject spec = m_made.value(group).toObject().value(file).toObject();
    const QString input = m_dir.filePath("in/" + group + "/" + file);
    // The scope prefix keeps the two rows of one file from writing the same output.
    const QString output = m_dir.filePath(QStringLiteral("out/%1-%2").arg(scope, file));
    const QByteArray before = sha(input);
    const Edit edit = editFor(scope);

    // A protected sheet with cells to change fails the file, over the workbook only.
    const bool fails = spec.value("expect").toString() == QLatin1String("failed") && scope == QLatin1String("workbook");
    ooxml::EditOutcome outcome;
    QString failure;
    // A Failure is caught rather than left to end the row, so the input's hash is still compared
    // on the failing path.
    try {
        outcome = ooxml::editFonts(QFile::encodeName(input), QFile::encodeName(output), edit.edit, edit.scope);
    } catch (const Failure& e) {
        failure = e.description();
    }
    QCOMPARE(sha(input), before);
    if (fails) {
        // The office path's description: the sheet is named.
        QVERIFY2(failure.contains(spec.value("why").toString()), qPrintable(failure));
        // A failed edit must leave no output file behind.
        QVERIFY(!QFile::exists(output));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(outcome.status == ooxml::EditOutcome::Status::Changed, qPrintable(outcome.reason));
    QVERIFY(QFile::exists(output));

    QString error;
    // check_package.py takes name, size and colour, then input and output, and keys its JSON by
    // the output path; "cells" maps each sheet to the cell references whose style index changed.
    const QJsonObject checked
        = QJsonDocument::fromJson(
              runScript(QStringList{kScripts + "/check_package.py"} + edit.checkArguments + QStringList{input, output},
                        &error))
              .object()
              .value(output)
              .toObject();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList problems;
    for (const QJsonValue& problem : checked.value("problems").toArray())
        problems << problem.toString();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // Exactly the cells in scope that show text took a new style index.
    const QJsonObject changed = checked.value("cells").toObject();
    const QJsonObject shown = spec.value("shown").toObject();
    const QString active = spec.value("active").toString();
    // Sums the changed cells over all sheets; the total must match what editFonts reported in
    // outcome.cells.
    qint64 count = 0;
    for (const QString& sheet : changed.keys()) {
        const QJsonArray cells = changed.value(sheet).toArray();
        count += cells.size();
        QVERIFY2(scope == QLatin1String("workbook") || sheet == active,
                 qPrintable(QStringLiteral("sheet %1 out of scope changed").arg(sheet)));
        for (const QJsonValue& cell : cells) {
            // A cell the spec does not list passes; only one listed as false fails, so {"B2":
            // false} with B2 changed fails, while an unlisted C3 does not.
            const QJsonValue expected = shown.value(sheet).toObject().value(cell.toString());
            QVERIFY2(expected.isUndefined() || expected.toBool(),
                     qPrintable(QStringLiteral("%1!%2 shows no text but changed").arg(sheet, cell.toString())));
        }
    }
    // The converse check: every cell marked true on an in-scope sheet must be among the changed
    // ones, and sheets outside an active-sheet edit are skipped.
    for (const QString& sheet : shown.keys()) {
        if (scope != QLatin1String("workbook") && sheet != active)
            continue;
        const QJsonObject cells = shown.value(sheet).toObject();
        const QJsonArray got = changed.value(sheet).toArray();
        for (const QString& cell : cells.keys()) {
            if (cells.value(cell).toBool())
                QVERIFY2(got.contains(cell),
                         qPrintable(QStringLiteral("%1!%2 shows text, unchanged").arg(sheet, cell)));
        }
    }
    QCOMPARE(outcome.cells, count);
}

void TestNativeFidelity::refusesWhatItCannotDecide_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("cell");
    // For each file, "why" names the cell the refusal must mention, and it fills the row's "cell"
    // column.
    const QJsonObject files = m_made.value("route").toObject();
    for (const QString& file : files.keys())
        QTest::newRow(qPrintable(file)) << file << files.value(file).toObject().value("why").toString();
}

void TestNativeFidelity::refusesWhatItCannotDecide()
{
    QFETCH(QString, file);
    QFETCH(QString, cell);
    const QString input = m_dir.filePath("in/route/" + file);
    const QString output = m_dir.filePath("out/route-" + file);
    const QByteArray before = sha(input);
    ooxml::EditOutcome outcome;
    try {
        outcome = ooxml::editFonts(QFile::encodeName(input), QFile::encodeName(output), editFor("workbook").edit,
                                   ooxml::EditScope::Workbook);
    } catch (const Failure& e) {
        // These files must be refused through the outcome, so any thrown Failure fails the row.
        QFAIL(qPrintable(e.description()));
    }
    // An undecidable file leaves no output and an unchanged input.
    QVERIFY(outcome.status == ooxml::EditOutcome::Status::Undecidable);
    QVERIFY2(outcome.reason.contains(cell), qPrintable(outcome.reason));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(sha(input), before);
}

QTEST_GUILESS_MAIN(TestNativeFidelity)
#include "test_native_fidelity.moc"
