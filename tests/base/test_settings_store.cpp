/*
 * Tests SettingsStore, a key-value store kept in an INI file, each test against its own file in a
 * fresh QTemporaryDir so no state passes between tests. Reads fall back to the caller's default
 * text without creating the file, and each write reaches the file at once, where a second store on
 * the same path sees it with no caching between. The typed readers turn the stored text into
 * numbers and throw Failure, naming the key in quotes, on text they refuse or on overflow. The
 * default-constructed store takes its path from XDG_CONFIG_HOME.
 */
#include "base/Failure.h"
#include "base/SettingsStore.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class TestSettingsStore final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultsWhenAbsent();
    void writeIsDurableAndVisibleToANewStore();
    void storedUnderApplicationAndSection();
    void userStoreFollowsConfigHome();
    void unwritableFolderFailsTheWrite();
    void conversions_data();
    void conversions();
    void textsSurviveAsWritten_data();
    void textsSurviveAsWritten();
};

// The file in a fresh folder does not exist, so every read returns its default, converted:
// readInt16 turns "4" into 4.
void TestSettingsStore::defaultsWhenAbsent()
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    QCOMPARE(store.readSetting(QStringLiteral("Type"), QStringLiteral("1")), QStringLiteral("1"));
    QCOMPARE(store.readSetting(QStringLiteral("Snapshot"), QStringLiteral("False")), QStringLiteral("False"));
    QCOMPARE(store.readInt16(QStringLiteral("Combo2"), QStringLiteral("4")), qint16(4));
    // Reading must leave no file behind; fileName() gives the path the store would write.
    QVERIFY(!QFile::exists(store.fileName())); // reading creates nothing
}

void TestSettingsStore::writeIsDurableAndVisibleToANewStore()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.ini"));
    SettingsStore writer(file);
    writer.writeSetting(QStringLiteral("Color"), QStringLiteral("255"));
    // Durable at once: the file already holds it, and another store reads it.
    QVERIFY(QFile::exists(file));
    SettingsStore reader(file);
    QCOMPARE(reader.readInt32(QStringLiteral("Color"), QStringLiteral("0")), 255);
    // The reader was built before this second write, so the new value can only show if each read
    // goes back to the file.
    writer.writeSetting(QStringLiteral("Color"), QStringLiteral("16711680"));
    QCOMPARE(reader.readInt32(QStringLiteral("Color"), QStringLiteral("0")), 16711680); // no cache
}

void TestSettingsStore::storedUnderApplicationAndSection()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.ini"));
    // A temporary store writes and is gone; the raw QSettings below then shows the on-disk layout,
    // the key inside the section whose prefix appears in the lookup path.
    SettingsStore(file).writeSetting(QStringLiteral("Extension"), QStringLiteral("xl*"));
    QSettings raw(file, QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("Fontvane/Extension")).toString(), QStringLiteral("xl*"));
}

void TestSettingsStore::userStoreFollowsConfigHome()
{
    // The test runs with its own XDG_CONFIG_HOME, never the user's.
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    // The path depends on the environment the test runner sets; without it the expected name below
    // would be meaningless.
    QVERIFY(!configHome.isEmpty());
    // The default store's file is the config home joined with the fixed file name shown here.
    QCOMPARE(SettingsStore().fileName(), QString::fromLocal8Bit(configHome) + QStringLiteral("/Quillory.ini"));
}

void TestSettingsStore::unwritableFolderFailsTheWrite()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(folder));
    // A file where the folder should be refuses the write even for root.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    // A regular file now sits where the path needs a folder, so creating blocker/s.ini fails on
    // that component whatever the permissions.
    QFile(blocker).open(QIODevice::WriteOnly);
    SettingsStore store(blocker + QStringLiteral("/s.ini"));
    try {
        store.writeSetting(QStringLiteral("Type"), QStringLiteral("2"));
        QFAIL("the write was not refused");
    } catch (const Failure& f) {
        // The Failure must quote the key it could not write.
        QVERIFY(f.description().contains(QStringLiteral("\"Type\"")));
    }
}

void TestSettingsStore::conversions_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fails");
    // One double column holds every expected value, so 16- and 32-bit results compare alike; rows
    // that should fail carry 0.0 that is never checked.
    QTest::addColumn<double>("expected");

    QTest::newRow("strict number") << "number"
                                   << "2" << false << 2.0;
    QTest::newRow("strict number with spaces") << "number"
                                               << " 3 " << false << 3.0;
    QTest::newRow("strict number decimal") << "number"
                                           << "1.0" << false << 1.0;
    QTest::newRow("strict number text") << "number"
                                        << "two" << true << 0.0;
    QTest::newRow("strict number empty") << "number"
                                         << "" << true << 0.0;
    QTest::newRow("int16 plain") << "int16"
                                 << "14" << false << 14.0;
    QTest::newRow("int16 negative") << "int16"
                                    << "-1" << false << -1.0;
    // Half to even: 4.5 rounds down to 4 here, while 5.5 in the next row rounds up to 6.
    QTest::newRow("int16 half to even down") << "int16"
                                             << "4.5" << false << 4.0;
    QTest::newRow("int16 half to even up") << "int16"
                                           << "5.5" << false << 6.0;
    QTest::newRow("int16 top") << "int16"
                               << "32767" << false << 32767.0;
    // 32768 is one past the largest qint16, so it fails instead of wrapping.
    QTest::newRow("int16 overflow") << "int16"
                                    << "32768" << true << 0.0;
    // The strict reader refuses trailing text, while the lenient row below takes the leading 12
    // from the same text.
    QTest::newRow("int16 text") << "int16"
                                << "12abc" << true << 0.0;
    QTest::newRow("lenient leading number") << "lenient"
                                            << "12abc" << false << 12.0;
    // With no leading number, or empty text, the lenient reader gives 0 and does not fail.
    QTest::newRow("lenient no number") << "lenient"
                                       << "abc" << false << 0.0;
    QTest::newRow("lenient empty") << "lenient"
                                   << "" << false << 0.0;
    QTest::newRow("lenient rounds") << "lenient"
                                    << "2.7x" << false << 3.0;
    // Lenient reading still fails when the number does not fit: 99999 exceeds 32767.
    QTest::newRow("lenient overflow") << "lenient"
                                      << "99999" << true << 0.0;
    QTest::newRow("int32 colour") << "int32"
                                  << "16777215" << false << 16777215.0;
    QTest::newRow("int32 top") << "int32"
                               << "2147483647" << false << 2147483647.0;
    // 2147483648 is one past the largest qint32.
    QTest::newRow("int32 overflow") << "int32"
                                    << "2147483648" << true << 0.0;
    QTest::newRow("int32 text") << "int32"
                                << "red" << true << 0.0;
}

void TestSettingsStore::conversions()
{
    QFETCH(QString, reader);
    QFETCH(QString, text);
    QFETCH(bool, fails);
    QFETCH(double, expected);

    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    // The text is stored first and every reader gets an empty default, so the result comes only
    // from the stored text.
    store.writeSetting(QStringLiteral("Key"), text);
    const QString key = QStringLiteral("Key");
    double got = 0;
    bool failed = false;
    try {
        if (reader == QLatin1String("number"))
            got = store.readNumber(key, {});
        else if (reader == QLatin1String("int16"))
            got = store.readInt16(key, {});
        else if (reader == QLatin1String("lenient"))
            got = store.readInt16Lenient(key, {});
        else
            got = store.readInt32(key, {});
    } catch (const Failure& f) {
        failed = true;
        // On a mismatch the full description is printed.
        QVERIFY2(f.description().contains(QStringLiteral("\"Key\"")), qPrintable(f.description()));
    }
    QCOMPARE(failed, fails);
    // The value is checked only for rows that should succeed, since got stays 0 after a Failure.
    if (!fails)
        QCOMPARE(got, expected);
}

void TestSettingsStore::textsSurviveAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("pattern") << QStringLiteral("xl*");
    QTest::newRow("path with spaces") << QStringLiteral("/home/u/My Files/a#b%c");
    QTest::newRow("commas") << QStringLiteral("a, b,c");
    // Control codes and the characters that INI syntax treats specially ('=', ';', '"') plus code
    // points above 0x7F must come back unchanged.
    QTest::newRow("control and high codes") << QString::fromUtf8("\x01\x1f|\xc3\xbf\xc2\x80=;\"");
    QTest::newRow("non-ascii") << QString::fromUtf8("Größe/日本");
}

void TestSettingsStore::textsSurviveAsWritten()
{
    QFETCH(QString, text);
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("s.ini")));
    store.writeSetting(QStringLiteral("Snapshot"), text);
    // A new store on the same file reads the value, so it comes from disk, not from the writer.
    QCOMPARE(SettingsStore(store.fileName()).readSetting(QStringLiteral("Snapshot"), {}), text);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
