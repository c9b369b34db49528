#include "engine/FontconfigFontSource.h"

#include "base/Failure.h"

#include <QCollator>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <memory>

QStringList FontconfigFontSource::fontNames()
{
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
    return sortedFamilies(families);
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
