/*
 * Drives Form1's start-up through MainWindowTest's services and a fake spreadsheet back-end. The
 * tests check what Form_Load reads from the settings store and writes back, which error boxes it
 * shows and the line numbers they name, and how the window ends up. Every test starts from fresh
 * services in init() and drops the window in cleanup(). Stored values are planted with
 * writeSetting before load(), which builds a window and runs Form_Load on it; a test may call
 * load() more than once.
 */
#include "app/Form1.h"
#include "app/StartUp.h"
#include "base/ApplicationTitle.h"
#include "filelist/FileListView.h"

#include "FakeSpreadsheet.h"
#include "MainWindowTest.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

class TestStartUp final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void firstStartWithSamples();
    void firstStartWithoutSamplesTriesTwice();
    void laterStartLeavesSnapshot();
    void scopeFromType_data();
    void scopeFromType();
    void badStoredValues_data();
    void badStoredValues();
    void whiteIsTheLastColour();
    void noFontNames();
    void webSiteByChance_data();
    void webSiteByChance();
    void skin();
    void pointerFile();
    void applicationTitle_data();
    void applicationTitle();
    void spreadsheetCheck();

private:
    // Runs Form_Load on the window createWindow() makes and returns the form held in m_form.
    Form1& load()
    {
        createWindow().Form_Load();
        return *m_form;
    }
    void store(const char* key, const char* value)
    {
        m_services->settings.writeSetting(QString::fromLatin1(key), QString::fromLatin1(value));
    }
    // Puts two small files, A.xls and B.xlsx, in a Samples folder under the program folder. A
    // failing QVERIFY here returns from this helper only, not from the calling test.
    void makeSamples()
    {
        QDir(m_services->programFolder).mkpath(QStringLiteral("Samples"));
        for (const char* name : {"A.xls", "B.xlsx"}) {
            QFile f(m_services->programFolder + QStringLiteral("/Samples/") + QString::fromLatin1(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("sample");
        }
    }
};

void TestStartUp::init()
{
    setUpServices(true);
}

void TestStartUp::cleanup()
{
    tearDownWindow();
}

void TestStartUp::firstStartWithSamples()
{
    makeSamples();
    Form1& form = load();
    QVERIFY(m_services->dialogs.shown.isEmpty());
    // With nothing stored, start-up checks Option3 and Option1, picks Arial and size 12 from a
    // list of 15 sizes, and uses colour 0.
    QVERIFY(form.Option3->isChecked());
    QVERIFY(form.Option1->isChecked());
    QCOMPARE(form.Combo1->currentText(), QStringLiteral("Arial"));
    QCOMPARE(form.Combo2->currentText(), QStringLiteral("12"));
    QCOMPARE(form.Combo2->count(), 15);
    QCOMPARE(form.swatchColor(), quint32(0));
    QCOMPARE(form.windowTitle(), QStringLiteral("Fontvane"));
    QCOMPARE(form.ListView1->headerItem()->text(0), QStringLiteral("Excel File(s)"));
    QCOMPARE(form.ListView1->columnWidth(0), twips(7000));
    QCOMPARE(form.fileList().Count(), 0);
    // The selections were written back with the values just read.
    QCOMPARE(m_services->settings.readSetting(QStringLiteral("Type"), {}), QStringLiteral("1"));
    QCOMPARE(m_services->settings.readSetting(QStringLiteral("Combo1"), {}), QStringLiteral("0"));
    QCOMPARE(m_services->settings.readSetting(QStringLiteral("Combo2"), {}), QStringLiteral("4"));
    QVERIFY(!m_services->settings.readSetting(QStringLiteral("Snapshot"), {}).isEmpty());
    // The spreadsheet check made an instance and let it go unseen.
    QCOMPARE(m_backend->record().events, (QStringList{"create 1", "release 1 invisible"}));
    QVERIFY(!form.endRequested());
}

void TestStartUp::firstStartWithoutSamplesTriesTwice()
{
    // With a store that refuses writes, each attempt to record the samples shows its box.
    QFile blocker(m_services->root.filePath(QStringLiteral("config")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    load();
    const QList<int> lines = m_services->dialogs.errorLines();
    QCOMPARE(lines.count(108), 1);
    QCOMPARE(lines.count(124), 1);
    QVERIFY(!m_form->endRequested()); // start-up went on to the end
}

void TestStartUp::laterStartLeavesSnapshot()
{
    // A stored Snapshot marks a later start, and Form_Load must leave it as it is.
    store("Snapshot", "kept");
    makeSamples();
    load();
    QCOMPARE(m_services->settings.readSetting(QStringLiteral("Snapshot"), {}), QStringLiteral("kept"));
}

void TestStartUp::scopeFromType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("selected");
    QTest::newRow("1") << "1"
                       << "Option3";
    QTest::newRow("2") << "2"
                       << "Option4";
    QTest::newRow("3") << "3"
                       << "Option5";
    // "2.0" selects Option4 just as "2" does, and the value written back is "2".
    QTest::newRow("2.0 compares as a number") << "2.0"
                                              << "Option4";
    // A Type outside 1 to 3 selects nothing itself, so Option5, which the form layout checks,
    // stays checked.
    QTest::newRow("7 leaves the layout's choice") << "7"
                                                  << "Option5";
}

void TestStartUp::scopeFromType()
{
    QFETCH(QString, type);
    QFETCH(QString, selected);
    m_services->settings.writeSetting(QStringLiteral("Type"), type);
    Form1& form = load();
    QVERIFY(form.findChild<QRadioButton*>(selected)->isChecked());
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    // Only a selection made by start-up is written back.
    const QString stored = m_services->settings.readSetting(QStringLiteral("Type"), {});
    // For 7 the stored text is untouched. Otherwise start-up writes back the first character of
    // what it read, so "2.0" becomes "2".
    QCOMPARE(stored, type == QLatin1String("7") ? QStringLiteral("7") : type.left(1));
}

void TestStartUp::badStoredValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("line");
    // Each row plants one bad value together with the line number its single error box must name;
    // start-up must still reach its end.
    QTest::newRow("Type not a number selects Entire workbook") << "Type"
                                                               << "abc" << 132;
    QTest::newRow("Combo2 beyond the list") << "Combo2"
                                            << "15" << 180;
    QTest::newRow("Combo2 negative") << "Combo2"
                                     << "-1" << 180;
    QTest::newRow("Combo2 not a number") << "Combo2"
                                         << "twelve" << 180;
    QTest::newRow("Combo1 beyond the fonts") << "Combo1"
                                             << "3" << 148;
    QTest::newRow("Color not a number") << "Color"
                                        << "red" << 182;
    QTest::newRow("Color negative") << "Color"
                                    << "-1" << 182;
    // 16777215 is the largest colour accepted (see whiteIsTheLastColour), so one past it fails.
    QTest::newRow("Color beyond 24 bits") << "Color"
                                          << "16777216" << 182;
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value.
    QTest::newRow("Color beyond 32 bits") << "Color"
                                          << "4294967296" << 182;
}

void TestStartUp::badStoredValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, line);
    // A valid Color of 255 goes in first. A row that spoils another key then shows the swatch
    // still at 255, while a bad Color leaves it at 0.
    m_services->settings.writeSetting(QStringLiteral("Color"), QStringLiteral("255"));
    m_services->settings.writeSetting(key, value);
    Form1& form = load();
    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{line});
    QVERIFY(m_services->dialogs.errorBoxes().first().text.contains(
        QStringLiteral("in Vaneshift2021/08/31.Form1.Form_Load at line %1").arg(line)));
    if (key == QLatin1String("Type"))
        QVERIFY(form.Option3->isChecked());
    if (key == QLatin1String("Combo2"))
        QCOMPARE(form.Combo2->currentText(), QStringLiteral("Combo2"));
    if (key == QLatin1String("Combo1"))
        QCOMPARE(form.Combo1->currentIndex(), -1);
    QCOMPARE(form.swatchColor(), key == QLatin1String("Color") ? quint32(0) : quint32(255));
    QVERIFY(!form.endRequested()); // start-up went on to its last step
    // The spreadsheet check still made its one instance after the error box.
    QCOMPARE(m_backend->record().instancesCreated, 1);
}

void TestStartUp::whiteIsTheLastColour()
{
    // 16777215 is 0xFFFFFF, white, the top of the accepted range.
    m_services->settings.writeSetting(QStringLiteral("Color"), QStringLiteral("16777215"));
    Form1& form = load();
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    QCOMPARE(form.swatchColor(), quint32(0xFFFFFF));
    QCOMPARE(form.Picture1->palette().color(QPalette::Window), QColor(Qt::white));
}

void TestStartUp::noFontNames()
{
    m_services->fonts.fail = true;
    Form1& form = load();
    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{144});
    QCOMPARE(form.Combo1->count(), 0);
    QCOMPARE(form.Combo1->currentText(), QString());

    // A size-only run still works.
    auto workbook = std::make_shared<fake::FakeWorkbook>(QStringLiteral("/w/a.xlsx"));
    workbook->addSheet(QStringLiteral("Sheet1"))->setText(1, 1, QStringLiteral("x"));
    m_backend->addWorkbook(QStringLiteral("/w/a.xlsx"), workbook);
    form.fileList().Add(QStringLiteral("/w/a.xlsx"));
    form.Option6->setChecked(true);
    // Earlier boxes are cleared so that the check below covers only the run.
    m_services->dialogs.clear();
    form.PushButton2_Click();
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    QCOMPARE(workbook->sheet(0)->font(1, 1).size, 12.0);
}

void TestStartUp::webSiteByChance_data()
{
    QTest::addColumn<int>("draw");
    QTest::addColumn<bool>("opened");
    QTest::newRow("7 opens the site") << 7 << true;
    QTest::newRow("8 does not") << 8 << false;
    QTest::newRow("1 does not") << 1 << false;
}

void TestStartUp::webSiteByChance()
{
    QFETCH(int, draw);
    QFETCH(bool, opened);
    // A fixed draw replaces the random one; only a draw of 7 opens kWebSite.
    m_services->drawPercent = [draw] { return draw; };
    load();
    QCOMPARE(m_services->desktop.opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(m_services->desktop.opened.first(), QUrl(QString::fromLatin1(kWebSite)));
}

void TestStartUp::skin()
{
    const QColor white(Qt::white);
    {
        // With no skin file, the window and its frame keep a white background and no style sheet.
        Form1& plain = load();
        QCOMPARE(plain.palette().color(QPalette::Window), white);
        QCOMPARE(plain.Frame1->palette().color(QPalette::Window), white);
        QVERIFY(plain.styleSheet().isEmpty());
    }
    // A skin file at x/o.cjs in the program folder holds a style sheet.
    QDir(m_services->programFolder).mkpath(QStringLiteral("x"));
    QFile skin(m_services->programFolder + QStringLiteral("/x/o.cjs"));
    QVERIFY(skin.open(QIODevice::WriteOnly));
    skin.write("QPushButton { color: #123456; }");
    skin.close();
    Form1& skinned = load();
    // Once skinned, the window, frame, option button and label take the application palette's
    // button colour as their background.
    const QColor face = QApplication::palette().color(QPalette::Button);
    QCOMPARE(skinned.palette().color(QPalette::Window), face);
    QCOMPARE(skinned.Frame1->palette().color(QPalette::Window), face);
    QCOMPARE(skinned.Option5->palette().color(QPalette::Window), face);
    QCOMPARE(skinned.Label1->palette().color(QPalette::Window), face);
    // The window's controls hold the sheet, the window none for its dialogs to inherit.
    QVERIFY(skinned.styleSheet().isEmpty());
    for (QWidget* control : std::initializer_list<QWidget*>{skinned.ListView1, skinned.PushButton2, skinned.Frame1})
        QCOMPARE(control->styleSheet(), QStringLiteral("QPushButton { color: #123456; }"));
    QCOMPARE(skinned.PushButton4->styleSheet(), QString()); // inside a frame: inherits the frame's
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestStartUp::pointerFile()
{
    load();
    QVERIFY(!m_form->handCursor()); // no file, no custom pointer

    // A made-up cursor file: one 2x2 image with its hotspot at (1, 0).
    const QString path = m_services->programFolder + QStringLiteral("/HAND-M.CUR");
    // The ICO written below is a 32 by 32 black image. Patching its header makes it a cursor, with
    // little-endian hotspot fields of 5 and 9.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QByteArray ico;
    {
        QBuffer buffer(&ico);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "ICO"));
    }
    QByteArray cur = ico;
    cur[2] = 2; // a cursor file
    cur[10] = 5, cur[11] = 0; // hotspot x
    cur[12] = 9, cur[13] = 0; // hotspot y
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cur);
    file.close();
    load();
    QVERIFY(m_form->handCursor());
    // Form_Load takes the hotspot from the file: (5, 9) as patched above.
    QCOMPARE(m_form->handCursor()->hotSpot(), QPoint(5, 9));
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a picture");
    file.close();
    m_services->dialogs.clear();
    load();
    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{104});
    QVERIFY(!m_form->handCursor());
}

void TestStartUp::applicationTitle_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("expected");
    // Each row gives a product name and what shortenedTitle keeps of it.
    QTest::newRow("one word stays") << "Fontvane"
                                    << "Fontvane";
    // Even a title under 40 characters drops its last word when it has more than one word.
    QTest::newRow("short title still loses its last word") << "Fontvane Font Changer"
                                                           << "Fontvane Font";
    QTest::newRow("long title: longest run of whole words up to 40")
        << "Fontvane Font Changer for Many Spreadsheet Workbooks at Once"
        << "Fontvane Font Changer for Many";
    // The first four words are 10+1+10+1+10+1+7 = 40 characters, so cutting the tail once is
    // enough.
    QTest::newRow("exactly 40 after one cut") << "abcdefghij abcdefghij abcdefghij abcdefg tail"
                                              << "abcdefghij abcdefghij abcdefghij abcdefg";
    // With abcdefgh the first four words make 41 characters, so that word goes too, leaving 32.
    QTest::newRow("41 needs a second cut") << "abcdefghij abcdefghij abcdefghij abcdefgh tail"
                                           << "abcdefghij abcdefghij abcdefghij";
}

void TestStartUp::applicationTitle()
{
    QFETCH(QString, product);
    QFETCH(QString, expected);
    QCOMPARE(shortenedTitle(product), expected);
    load();
    // In every row the title in use after start-up is Fontvane, whatever product the row shortens.
    QCOMPARE(::applicationTitle(), QStringLiteral("Fontvane"));
}

void TestStartUp::spreadsheetCheck()
{
    // createApplication will throw with this description, so the start-up spreadsheet check fails.
    m_backend->failCreate(QStringLiteral("soffice was not found"));
    Form1& form = load();
    QCOMPARE(m_services->dialogs.shown.size(), 1);
    const auto& box = m_services->dialogs.shown.first();
    QCOMPARE(box.title, QStringLiteral("Fontvane"));
    // The box carries the product title, no icon and the full text with blank lines between its
    // points; start-up then asks to end.
    QCOMPARE(box.icon, Dialogs::Icon::None);
    QCOMPARE(
        box.text,
        QStringLiteral("Error 842001. A normal instance of Excel could not be created.\r\n\r\n"
                       "1. Please make sure Excel is installed on this computer.\r\n\r\n"
                       "2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
                       "interrupting window (such as an Excel file recovery window).\r\n\r\n"
                       "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
                       "without any interrupting messages.\r\n\r\n"
                       "4. All versions of Excel are supported by this software except for the rare Excel Starter and "
                       "Student editions."));
    QVERIFY(form.endRequested());
}

QTEST_MAIN(TestStartUp)
#include "test_start_up.moc"
