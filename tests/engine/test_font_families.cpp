// The installed families from fontconfig, kept in a cache file between runs:
// a cached list is used while nothing it came from changed, and listed again
// after any change that may give other families.
#include "engine/FontconfigFontSource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

const QString kFontFolder = QStringLiteral("/usr/share/fonts/truetype/dejavu/");

// A fontconfig configuration of its own: only the font folders named, each
// with the given fonts copied in (a missing folder is named but not made).
struct Setup
{
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QString cacheFile() const { return path(QStringLiteral("families")); }

    void writeConfig(const QStringList& folders) const
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                         "<fontconfig>\n";
        for (const QString& folder : folders)
            xml += "<dir>" + path(folder).toUtf8() + "</dir>\n";
        xml += "<cachedir>" + path(QStringLiteral("fccache")).toUtf8() + "</cachedir>\n</fontconfig>\n";
        QFile file(path(QStringLiteral("fonts.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(xml), xml.size());
    }

    void addFont(const QString& folder, const QString& font) const
    {
        QVERIFY(QDir().mkpath(path(folder)));
        QVERIFY2(QFile::copy(kFontFolder + font, path(folder) + QLatin1Char('/') + font), qPrintable(font));
    }

    QStringList families() const { return FontconfigFontSource(cacheFile()).fontNames(); }
};

using Change = std::function<void(const Setup&)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestFontFamilies final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void listedAgainAfterAChange_data();
    void listedAgainAfterAChange();

private:
    QByteArray m_fontconfigFile;
};

void TestFontFamilies::init()
{
    m_fontconfigFile = qgetenv("FONTCONFIG_FILE");
}

void TestFontFamilies::cleanup()
{
    qputenv("FONTCONFIG_FILE", m_fontconfigFile);
    qunsetenv("XDG_DATA_HOME");
}

void TestFontFamilies::listedAgainAfterAChange_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("after");

    const QStringList sans{QStringLiteral("DejaVu Sans")};
    QTest::newRow("font added to a folder")
        << Change([](const Setup& s) { s.addFont(QStringLiteral("fonts"), QStringLiteral("DejaVuSansMono.ttf")); })
        << QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans Mono")};
    QTest::newRow("named folder made later")
        << Change([](const Setup& s) { s.addFont(QStringLiteral("later"), QStringLiteral("DejaVuSerif.ttf")); })
        << QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Serif")};
    QTest::newRow("configuration changed") << Change([](const Setup& s) {
        s.addFont(QStringLiteral("other"), QStringLiteral("DejaVuSansMono.ttf"));
        s.writeConfig({QStringLiteral("other")});
    }) << QStringList{QStringLiteral("DejaVu Sans Mono")};
    // Same files; an environment fontconfig reads may name others.
    QTest::newRow("environment changed") << Change([](const Setup& s) {
        qputenv("XDG_DATA_HOME", s.path(QStringLiteral("data")).toUtf8());
    }) << sans;
}

void TestFontFamilies::listedAgainAfterAChange()
{
    QFETCH(Change, change);
    QFETCH(QStringList, after);
    QVERIFY2(QFile::exists(kFontFolder + QStringLiteral("DejaVuSans.ttf")), "tools/setup.sh installs the DejaVu fonts");

    Setup setup;
    QVERIFY(setup.dir.isValid());
    setup.addFont(QStringLiteral("fonts"), QStringLiteral("DejaVuSans.ttf"));
    setup.writeConfig({QStringLiteral("fonts"), QStringLiteral("later")});
    qputenv("FONTCONFIG_FILE", setup.path(QStringLiteral("fonts.conf")).toUtf8());
    QCOMPARE(setup.families(), QStringList{QStringLiteral("DejaVu Sans")});

    // A family only the cache holds shows whether the cache was used.
    QFile cache(setup.cacheFile());
    QVERIFY(cache.open(QIODevice::ReadOnly));
    QByteArray content = cache.readAll();
    cache.close();
    QVERIFY(content.contains("\nfamily DejaVu Sans\n"));
    content.replace("\nfamily DejaVu Sans\n", "\nfamily Cached Only\n");
    QVERIFY(cache.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(cache.write(content), content.size());
    cache.close();
    QCOMPARE(setup.families(), QStringList{QStringLiteral("Cached Only")});

    change(setup);
    QCOMPARE(setup.families(), after);
    QCOMPARE(setup.families(), after); // and cached again as listed
}

QTEST_APPLESS_MAIN(TestFontFamilies)
#include "test_font_families.moc"
