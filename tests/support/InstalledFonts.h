#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Whether fontconfig has the family. A test that names a font checks it
// first and fails plainly without it, rather than meet a font the office
// substitutes or the batch warns of (in its report too).
inline bool fontInstalled(const QString& family)
{
    QProcess list;
    list.start(QStringLiteral("fc-list"), {QStringLiteral(":family=") + family, QStringLiteral("family")});
    if (!list.waitForFinished(30000) || list.exitCode() != 0)
        return false;
    return !list.readAllStandardOutput().trimmed().isEmpty();
}

// The fonts not installed among families, as a message for a failed check.
inline QString missingFonts(const QStringList& families)
{
    QStringList missing;
    for (const QString& family : families) {
        if (!fontInstalled(family))
            missing << family;
    }
    if (missing.isEmpty())
        return QString();
    return QStringLiteral("fontconfig has no %1; the test set-up (tools/setup.sh test) installs it")
        .arg(missing.join(QStringLiteral(", ")));
}
