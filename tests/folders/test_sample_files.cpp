/*
 * Tests the sample-file feature of the main window. At start-up the sample folder's file paths are
 * joined with '|', turned into UTF-8 byte codes, scrambled with a text key and stored as the
 * Snapshot setting. PushButton3 unscrambles that record, adds the samples that still exist to the
 * file list and asks whether to open the sample folder. Each test gets a fresh window from init
 * and tears it down in cleanup. The helpers make empty sample files, replay start-up and count the
 * open-folder questions; scrambling is also tested on its own.
 */
#include "app/Form1.h"
#include "base/ApplicationTitle.h"
#include "folders/SampleFiles.h"

#include "MainWindowTest.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

using Kind = ScriptedDialogs::Kind;

namespace {
// questions() matches this text in full, so any change to the shown wording drops the question
// counts to zero.
const QString kQuestion = QStringLiteral("Would you like this software to open the folder where these sample files "
                                         "are stored (so that you can view them before working with them)?");
const QString kKey = QStringLiteral("tamarind");
} // namespace

class TestSampleFiles final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { tearDownWindow(); }
    void scramblingIsInvertible_data();
    void scramblingIsInvertible();
    void scramblingKnownValues();
    void scramblingYieldsAndLimits();
    void storeKeepsScrambledText();
    void firstStartRecordsOnce();
    void loadAddsRecordedSamples();
    void absentSnapshotStillAsks();
    void emptySampleFolder();
    void yesOpensTheFolder();
    void failureEndsTheCommand();
    void shippedSamplesAreRecorded();

private:
    QString samples() const { return m_services->programFolder + QStringLiteral("/Samples"); }
    // Creates empty files, since only their names reach the recorded list; QVERIFY here returns
    // from this helper only, not from the calling test.
    void makeSamples(const QStringList& names)
    {
        QDir().mkpath(samples());
        for (const QString& name : names) {
            QFile f(samples() + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    // Start-up's two checks of the recorded list.
    void startUp()
    {
        SettingsStore& settings = m_services->settings;
        // The second pass sees what the first wrote, so samples are recorded once; with an empty
        // record both passes call prepareSamples.
        for (int i = 0; i < 2; ++i) {
            if (settings.readSetting(QStringLiteral("Snapshot"), {}).isEmpty())
                prepareSamples(settings, m_services->programFolder);
        }
    }
    QString snapshot()
    {
        // The "<absent>" default tells an unset key apart from one stored as empty text, which
        // emptySampleFolder relies on.
        return m_services->settings.readSetting(QStringLiteral("Snapshot"), QStringLiteral("<absent>"));
    }
    QStringList listed() { return entryTexts(m_form->fileList()); }
    int questions() const
    {
        int n = 0;
        // Only questions with exactly kQuestion's text count; other dialogs such as error boxes
        // are ignored.
        for (const auto& s : m_services->dialogs.shown) {
            if (s.kind == Kind::Question && s.text == kQuestion)
                ++n;
        }
        return n;
    }
};

void TestSampleFiles::init()
{
    setUpWindow();
}

void TestSampleFiles::scramblingIsInvertible_data()
{
    QTest::addColumn<QString>("text");
    QString everyCode;
    // Codes 1 to 255 span the whole range that scrambled text is checked to stay within; code 0 is
    // left out.
    for (int code = 1; code <= 255; ++code)
        everyCode.append(QChar(code));
    QTest::newRow("every code 1-255") << everyCode;
    QString reversed = everyCode;
    std::reverse(reversed.begin(), reversed.end());
    QTest::newRow("every code, reversed (other key positions)") << reversed;
    QTest::newRow("empty") << QString();
    // toByteCodes gives one character per UTF-8 byte of the path, so non-ASCII text enters
    // scrambling as codes within 1-255.
    QTest::newRow("UTF-8 path as byte codes")
        << toByteCodes(QString::fromUtf8("/opt/f\xc3\xb6nt/Samples/\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x8a.xlsx"));
}

void TestSampleFiles::scramblingIsInvertible()
{
    QFETCH(QString, text);
    const QString scrambled = scrambleText(text, kKey);
    // Both directions are checked: scrambling keeps length and range, and unscrambling applied
    // first must also stay in 1-255 and be undone by scrambleText.
    QCOMPARE(scrambled.size(), text.size());
    for (const QChar c : scrambled)
        QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
    QCOMPARE(unscrambleText(scrambled, kKey), text);
    const QString unscrambled = unscrambleText(text, kKey);
    for (const QChar c : unscrambled)
        QVERIFY(c.unicode() >= 1 && c.unicode() <= 255);
    QCOMPARE(scrambleText(unscrambled, kKey), text);
}

void TestSampleFiles::scramblingKnownValues()
{
    // 'a' + 't' = 97 + 116 = 213; 255 + 'a' = 352 - 255 = 97 (minus 255, not 256);
    // the key starts again after its eighth character.
    const QString text = QStringLiteral("a") + QChar(255) + QStringLiteral("AAAAAAa");
    // Characters two to eight add the key's second to eighth codes to 'A' (65); the ninth reuses
    // the key's first code and gives 213, as the first did.
    const QString expected = QString(QChar(213)) + QChar(97) + QChar(65 + 109) + QChar(65 + 97) + QChar(65 + 114)
        + QChar(65 + 105) + QChar(65 + 110) + QChar(65 + 100) + QChar(213);
    QCOMPARE(scrambleText(text, kKey), expected);
    // 1 - 't' = -115 + 255 = 140.
    QCOMPARE(unscrambleText(QString(QChar(1)), kKey), QString(QChar(140)));
    // Paths survive as their UTF-8 bytes.
    const QString path = QString::fromUtf8("/\xc3\xa9/\xf0\x9f\x93\x8a|x");
    // One character per UTF-8 byte, and fromByteCodes restores the exact string.
    QCOMPARE(toByteCodes(path).size(), path.toUtf8().size());
    QCOMPARE(fromByteCodes(toByteCodes(path)), path);
}

void TestSampleFiles::scramblingYieldsAndLimits()
{
    int ticks = 0;
    QTimer timer;
    // A zero-interval timer fires only while the event loop runs, so any tick during the call
    // shows that scrambleText processes events, even for 50 characters.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    scrambleText(QString(50, QLatin1Char('x')), kKey);
    timer.stop();
    QVERIFY(ticks > 0); // events were processed while scrambling

    // 32767 characters is accepted; one more throws Failure in either direction.
    QCOMPARE(scrambleText(QString(32767, QLatin1Char('x')), kKey).size(), 32767);
    QVERIFY_THROWS_EXCEPTION(Failure, scrambleText(QString(32768, QLatin1Char('x')), kKey));
    QVERIFY_THROWS_EXCEPTION(Failure, unscrambleText(QString(32768, QLatin1Char('x')), kKey));
}

void TestSampleFiles::storeKeepsScrambledText()
{
    // Scrambled texts hold every code from 1 to 255, commas, quotes, a leading '@'.
    QString everyCode;
    for (int code = 1; code <= 255; ++code)
        everyCode.append(QChar(code));
    // Each text is read back from the live store and from a new SettingsStore on the same file, so
    // its written form must survive commas, quotes, a leading '@', spaces, ';' and '='.
    for (const QString& text : {everyCode, QStringLiteral("@a, b"), QStringLiteral(" ;x= ")}) {
        m_services->settings.writeSetting(QStringLiteral("Snapshot"), text);
        QCOMPARE(snapshot(), text);
        SettingsStore reopened(m_services->settings.fileName());
        QCOMPARE(reopened.readSetting(QStringLiteral("Snapshot"), {}), text);
    }
}

void TestSampleFiles::firstStartRecordsOnce()
{
    // The names are made out of order, and one of them is not ASCII; the subfolder must not appear
    // in the record.
    makeSamples({"B.xlsx", "A.xls", QString::fromUtf8("\xc3\x89t\xc3\xa9 \xe6\x97\xa5.ods")});
    QDir().mkpath(samples() + QStringLiteral("/sub"));
    startUp();
    const QString recorded = snapshot();
    // The record lists files only, in name order, joined with '|'.
    const QString expected = QStringList{samples() + "/A.xls", samples() + "/B.xlsx",
                                         samples() + QString::fromUtf8("/\xc3\x89t\xc3\xa9 \xe6\x97\xa5.ods")}
                                 .join(QLatin1Char('|'));
    QCOMPARE(fromByteCodes(unscrambleText(recorded, kKey)), expected);
    // The stored value is the scrambled text, not the plain byte codes.
    QVERIFY(recorded != toByteCodes(expected));

    // Later starts leave it alone, even with new samples.
    makeSamples({"C.xls"});
    startUp();
    // The record is not empty, so neither start-up pass rewrites it, and C.xls stays out.
    QCOMPARE(snapshot(), recorded);
}

void TestSampleFiles::loadAddsRecordedSamples()
{
    makeSamples({"A.xls", "B.xlsx", "C.ods"});
    startUp();
    m_form->fileList().Add(samples().toUpper() + QStringLiteral("/C.ODS")); // case differs: no match
    m_form->PushButton3->click();
    // The upper-case entry stays first and all three samples follow, so matching against listed
    // entries is case-sensitive.
    QCOMPARE(listed(),
             (QStringList{samples().toUpper() + "/C.ODS", samples() + "/A.xls", samples() + "/B.xlsx",
                          samples() + "/C.ods"}));
    QCOMPARE(questions(), 1);

    // A second load adds nothing more and asks again.
    m_form->PushButton3->click();
    // Still four entries: the second click finds all three samples already listed.
    QCOMPARE(m_form->fileList().Count(), 4);
    QCOMPARE(questions(), 2);

    // A deleted sample is skipped.
    m_form->fileList().Clear();
    QVERIFY(QFile::remove(samples() + "/B.xlsx"));
    m_form->PushButton3->click();
    QCOMPARE(listed(), (QStringList{samples() + "/A.xls", samples() + "/C.ods"}));
    QCOMPARE(questions(), 3);
    QVERIFY(m_services->desktop.opened.isEmpty()); // unscripted questions answer No
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestSampleFiles::absentSnapshotStillAsks()
{
    makeSamples({"A.xls"});
    m_form->PushButton3->click(); // reads "False"
    QCOMPARE(m_form->fileList().Count(), 0);
    QCOMPARE(questions(), 1);
    // The question carries the application title.
    QCOMPARE(m_services->dialogs.shown.constLast().title, applicationTitle());
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestSampleFiles::emptySampleFolder()
{
    // No samples: the record stays empty, so the next start tries again.
    startUp();
    // An empty string, not "<absent>": an empty record was stored, and because startUp checks for
    // emptiness the next start records A.xls.
    QCOMPARE(snapshot(), QString());
    m_form->PushButton3->click();
    QCOMPARE(m_form->fileList().Count(), 0);
    QCOMPARE(questions(), 1);
    makeSamples({"A.xls"});
    startUp();
    QCOMPARE(fromByteCodes(unscrambleText(snapshot(), kKey)), samples() + "/A.xls");
}

void TestSampleFiles::yesOpensTheFolder()
{
    // Yes opens the folder even when nothing was added.
    m_services->dialogs.answers.push_back(true);
    m_form->PushButton3->click();
    QCOMPARE(m_services->desktop.opened, QList<QUrl>{QUrl::fromLocalFile(samples() + "/")});
}

void TestSampleFiles::failureEndsTheCommand()
{
    // A recorded list too long to unscramble fails the command at line 100,
    // before the question.
    m_services->settings.writeSetting(QStringLiteral("Snapshot"), QString(40000, QLatin1Char('x')));
    m_form->PushButton3->click();
    // Exactly one error box, and no question follows it.
    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{100});
    QVERIFY(m_services->dialogs.errorBoxes().first().text.contains(
        QStringLiteral("in Vaneshift2021/08/31.Form1.PushButton3_Click at line 100")));
    QCOMPARE(questions(), 0);
}

void TestSampleFiles::shippedSamplesAreRecorded()
{
    // Reads the sample files in the source tree's data folder; the test is skipped when the
    // variable is unset.
    const QString source = qEnvironmentVariable("FONTVANE_SOURCE_DIR");
    if (source.isEmpty())
        QSKIP("FONTVANE_SOURCE_DIR is set by ctest");
    const QString program = source + QStringLiteral("/data");
    prepareSamples(m_services->settings, program);
    const QStringList recorded = fromByteCodes(unscrambleText(snapshot(), kKey)).split(QLatin1Char('|'));
    // The three shipped samples are expected in name order.
    QCOMPARE(recorded,
             (QStringList{program + "/Samples/Class Timetable.ods", program + "/Samples/Household Budget.xlsx",
                          program + "/Samples/Stationery Inventory.xls"}));
}

QTEST_MAIN(TestSampleFiles)
#include "test_sample_files.moc"
