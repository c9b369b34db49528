#include "engine/FontconfigFontSource.h"

#include "base/Failure.h"
#include "engine/calc/PrivateFolders.h"

#include <QByteArrayView>
#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

using engine::calc::PrivateFolders;

namespace {

// The functions of fontconfig the font list calls. The library is loaded
// only when the families must be listed: with a current cache a run never
// maps it, nor FreeType and the rest it brings.
#define FONTVANE_FONTCONFIG_FUNCTIONS(F)                                                                               \
    F(FcInitLoadConfigAndFonts)                                                                                        \
    F(FcConfigDestroy)                                                                                                 \
    F(FcConfigGetConfigFiles)                                                                                          \
    F(FcConfigGetConfigDirs)                                                                                           \
    F(FcConfigGetFontDirs)                                                                                             \
    F(FcStrListNext)                                                                                                   \
    F(FcStrListDone)                                                                                                   \
    F(FcPatternCreate)                                                                                                 \
    F(FcPatternDestroy)                                                                                                \
    F(FcPatternGetString)                                                                                              \
    F(FcObjectSetBuild)                                                                                                \
    F(FcObjectSetDestroy)                                                                                              \
    F(FcFontList)                                                                                                      \
    F(FcFontSetDestroy)

struct Fontconfig
{
#define FONTVANE_MEMBER(name) decltype(&::name) name = nullptr;
    FONTVANE_FONTCONFIG_FUNCTIONS(FONTVANE_MEMBER)
#undef FONTVANE_MEMBER
    QByteArray libraryFile; // as the loader found it
};

// The library, loaded once and kept; throws Failure when it cannot be.
const Fontconfig& fontconfig()
{
    static std::once_flag once;
    static Fontconfig library;
    static QString error;
    std::call_once(once, [] {
        // Tests name another file to see a system without it.
        QByteArray name = qgetenv("FONTVANE_FONTCONFIG_LIBRARY");
        if (name.isEmpty())
            name = "libfontconfig.so.1";
        void* handle = ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = QStringLiteral("fontconfig could not be loaded (%1); install the package libfontconfig1.")
                        .arg(QString::fromLocal8Bit(::dlerror()));
            return;
        }
        bool complete = true;
        const auto resolve = [&](auto& function, const char* symbol) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, symbol));
            complete = complete && function;
        };
#define FONTVANE_RESOLVE(name) resolve(library.name, #name);
        FONTVANE_FONTCONFIG_FUNCTIONS(FONTVANE_RESOLVE)
#undef FONTVANE_RESOLVE
        if (!complete) {
            ::dlclose(handle);
            error = QStringLiteral("the fontconfig library %1 lacks functions the font list needs.")
                        .arg(QString::fromLocal8Bit(name));
            return;
        }
        link_map* map = nullptr;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
            library.libraryFile = QByteArray(map->l_name);
    });
    if (!error.isEmpty())
        throw Failure(error);
    return library;
}

// What fontconfig reads besides its configuration files: these choose them.
constexpr const char* kEnvironment[] = {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME",
                                        "XDG_CONFIG_HOME", "XDG_DATA_HOME",   "XDG_CACHE_HOME"};

// A file or folder as it is now; a missing one is a state of its own, so that
// a font folder made later is noticed.
QByteArray stampOf(const char* path)
{
    struct stat info;
    if (::stat(path, &info) != 0)
        return QByteArrayLiteral("missing");
    char text[128];
    const int length
        = std::snprintf(text, sizeof text, "%llu:%llu:%lld:%lld.%ld:%lld.%ld",
                        static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                        static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                        info.st_mtim.tv_nsec, static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
    return QByteArray(text, length);
}

QByteArray environmentLine(const char* name)
{
    return QByteArrayLiteral("env ") + name + '=' + qgetenv(name).toPercentEncoding() + '\n';
}

// The form of the file. The fontconfig that listed the families is one of
// its stamps: asking it its version would load it.
QByteArray cacheHeader()
{
    return QByteArrayLiteral("fontvane font families 2\n");
}

// The file's bytes, when it can be read. Plain calls: this runs at every
// start of the batch.
std::optional<QByteArray> readFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0)
                return std::nullopt;
            return content;
        }
        content.append(buffer, got);
    }
}

// The cached families, or none when the cache is missing, of another form or
// no longer true of the files it names.
std::optional<QStringList> readCache(const QString& cacheFile)
{
    std::optional<QByteArray> content = readFile(cacheFile);
    if (!content)
        return std::nullopt;
    QByteArray expected = cacheHeader();
    for (const char* name : kEnvironment)
        expected += environmentLine(name);
    if (!content->startsWith(expected) || !content->endsWith("end\n"))
        return std::nullopt;
    // Lines end in NUL from here on: each stamped path is a C string in place.
    content->replace('\n', '\0');
    QStringList families;
    const char* const end = content->constData() + content->size();
    for (const char* line = content->constData() + expected.size(); line < end; line += std::strlen(line) + 1) {
        if (std::strncmp(line, "stamp ", 6) == 0) {
            const char* stamp = line + 6;
            const char* space = std::strchr(stamp, ' ');
            if (!space || QByteArrayView(stamp, space - stamp) != stampOf(space + 1))
                return std::nullopt;
        } else if (std::strncmp(line, "family ", 7) == 0) {
            families.append(QString::fromUtf8(line + 7));
        }
    }
    return families;
}

// Every file and folder whose change may change the families: the
// configuration files and folders, and the font folders (configured ones,
// missing or not, and those below them).
QList<QByteArray> readPaths(const Fontconfig& fc, FcConfig* config)
{
    QList<QByteArray> paths;
    if (!fc.libraryFile.isEmpty())
        paths.append(fc.libraryFile);
    for (const auto list : {fc.FcConfigGetConfigFiles, fc.FcConfigGetConfigDirs, fc.FcConfigGetFontDirs}) {
        const std::unique_ptr<FcStrList, decltype(fc.FcStrListDone)> strings(list(config), fc.FcStrListDone);
        while (FcChar8* path = strings ? fc.FcStrListNext(strings.get()) : nullptr)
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
        content += "stamp " + stampOf(path.constData()) + ' ' + path + '\n';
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

std::optional<QStringList> FontconfigFontSource::cachedNames() const
{
    if (m_cacheFile.isEmpty())
        return std::nullopt;
    return readCache(m_cacheFile);
}

QStringList FontconfigFontSource::fontNames()
{
    if (std::optional<QStringList> cached = cachedNames())
        return *cached;
    const Fontconfig& fc = fontconfig();
    FcConfig* config = fc.FcInitLoadConfigAndFonts();
    if (!config)
        throw Failure(QStringLiteral("The font configuration could not be loaded."));
    std::unique_ptr<FcConfig, decltype(fc.FcConfigDestroy)> configGuard(config, fc.FcConfigDestroy);
    std::unique_ptr<FcPattern, decltype(fc.FcPatternDestroy)> pattern(fc.FcPatternCreate(), fc.FcPatternDestroy);
    std::unique_ptr<FcObjectSet, decltype(fc.FcObjectSetDestroy)> objects(fc.FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                          fc.FcObjectSetDestroy);
    std::unique_ptr<FcFontSet, decltype(fc.FcFontSetDestroy)> fonts(fc.FcFontList(config, pattern.get(), objects.get()),
                                                                    fc.FcFontSetDestroy);
    if (!fonts)
        throw Failure(QStringLiteral("The installed fonts could not be listed."));

    QStringList families;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        // The first family name is the font's own; later ones are translations.
        if (fc.FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family)
            families.append(QString::fromUtf8(reinterpret_cast<const char*>(family)));
    }
    families = sortedFamilies(families);
    if (!m_cacheFile.isEmpty())
        writeCache(m_cacheFile, families, readPaths(fc, config));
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
