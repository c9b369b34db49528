#pragma once

#include "engine/FontSource.h"

#include <QString>
#include <QStringList>

#include <optional>

// The installed font families as fontconfig lists them, sorted for people
// (case and accents aside, numbers by value), each once.
class FontconfigFontSource : public FontSource
{
public:
    // With a cache file, the families of the last full listing are used again
    // while every configuration file and font folder fontconfig read for it
    // (and the environment that chose them) is as it was: loading the
    // configuration costs more than the rest of a short batch run.
    explicit FontconfigFontSource(QString cacheFile = QString());

    // Lists them, loading fontconfig unless the cache is current; throws
    // Failure when it is not installed.
    QStringList fontNames() override;
    // The cached families while the cache is current: never loads fontconfig.
    std::optional<QStringList> cachedNames() const;

    static QStringList sortedFamilies(QStringList families);

private:
    QString m_cacheFile;
};
