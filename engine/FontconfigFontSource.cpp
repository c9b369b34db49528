#include "engine/FontconfigFontSource.h"

#include "base/Failure.h"
#include "engine/calc/PrivateFolders.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>
#include <optional>

#include <sys/stat.h>

using engine::calc::PrivateFolders;

namespace {

using Strings = std::unique_ptr<FcStrList, decltype(&FcStrListDone)>;

// What fontconfig reads besides its configuration files: these choose them.
constexpr const char* kEnvironment[] = {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
                                        "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_CACHE_HOME"};

// A file or folder as it is now; a missing one is a state of its own, so that
// a font folder made later is noticed.
QByteArray stampOf(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return QByteArrayLiteral("missing");
    return QByteArray::number(qulonglong(info.st_dev)) + ':' + QByteArray::number(qulonglong(info.st_ino)) + ':'
        + QByteArray::number(qlonglong(info.st_size)) + ':' + QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(info.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(info.st_ctim.tv_sec))
        + '.' + QByteArray::number(qlonglong(info.st_ctim.tv_nsec));
}

QByteArray environmentLine(const char* name)
{
    return QByteArrayLiteral("env ") + name + '=' + qgetenv(name).toPercentEncoding() + '\n';
}

// The form of the file, and the fontconfig that listed the families.
QByteArray cacheHeader()
{
    return "fontvane font families 1 fontconfig " + QByteArray::number(FcGetVersion()) + '\n';
}

// The cached families, or none when the cache is missing, of another form or
// no longer true of the files it names.
std::optional<QStringList> readCache(const QString& cacheFile)
{
    QFile file(cacheFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    const QByteArray header = cacheHeader();
    if (!content.startsWith(header) || !content.endsWith("end\n"))
        return std::nullopt;
    QByteArray environment;
    for (const char* name : kEnvironment)
        environment += environmentLine(name);
    if (!content.mid(header.size()).startsWith(environment))
        return std::nullopt;
    QStringList families;
    for (const QByteArray& line : content.mid(header.size() + environment.size()).split('\n')) {
        if (line.startsWith("stamp ")) {
            const qsizetype space = line.indexOf(' ', 6);
            if (space < 0 || line.mid(6, space - 6) != stampOf(line.mid(space + 1)))
                return std::nullopt;
        } else if (line.startsWith("family ")) {
            families.append(QString::fromUtf8(line.mid(7)));
        }
    }
    return families;
}

// Every file and folder whose change may change the families: the
// configuration files and folders, and the font folders (configured ones,
// missing or not, and those below them).
QList<QByteArray> readPaths(FcConfig* config)
{
    QList<QByteArray> paths;
    for (const auto list : {&FcConfigGetConfigFiles, &FcConfigGetConfigDirs, &FcConfigGetFontDirs}) {
        const Strings strings(list(config), &FcStrListDone);
        while (FcChar8* path = strings ? FcStrListNext(strings.get()) : nullptr)
            paths.append(QByteArray(reinterpret_cast<const char*>(path)));
    }
    return paths;
}

void writeCache(const QString& cacheFile, const QStringList& families, const QList<QByteArray>& paths)
{
    QByteArray content = cacheHeader();
    for (const char* name : kEnvironment)
        content += environmentLine(name);
    for (const QByteArray& path : paths) {
        if (path.contains('\n'))
            return;
        content += "stamp " + stampOf(path) + ' ' + path + '\n';
    }
    for (const QString& family : families) {
        if (family.contains(QLatin1Char('\n')))
            return;
        content += "family " + family.toUtf8() + '\n';
    }
    content += "end\n";
    try {
        PrivateFolders::make(QFileInfo(cacheFile).path());
    } catch (const Failure&) {
        return; // listed again next time
    }
    QSaveFile file(cacheFile);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        file.commit();
}

} // namespace

FontconfigFontSource::FontconfigFontSource(QString cacheFile)
    : m_cacheFile(std::move(cacheFile))
{
}

QStringList FontconfigFontSource::fontNames()
{
    if (!m_cacheFile.isEmpty()) {
        if (std::optional<QStringList> cached = readCache(m_cacheFile))
            return *cached;
    }
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        throw Failure(QStringLiteral("The font configuration could not be loaded."));
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> configGuard(config, &FcConfigDestroy);
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), &FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                        &FcObjectSetDestroy);
    std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(FcFontList(config, pattern.get(), objects.get()),
                                                                  &FcFontSetDestroy);
    if (!fonts)
        throw Failure(QStringLiteral("The installed fonts could not be listed."));

    QStringList families;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        // The first family name is the font's own; later ones are translations.
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
            families.append(QString::fromUtf8(reinterpret_cast<const char*>(family)));
    }
    families = sortedFamilies(families);
    if (!m_cacheFile.isEmpty())
        writeCache(m_cacheFile, families, readPaths(config));
    return families;
}

QStringList FontconfigFontSource::sortedFamilies(QStringList families)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    families.removeAll(QString());
    std::sort(families.begin(), families.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    families.removeDuplicates();
    return families;
}
