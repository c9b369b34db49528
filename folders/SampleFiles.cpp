/*
 * Records the sample workbooks as one '|'-joined path list in a setting, and loads them back into
 * the file list. prepareSamples lists the Samples folder, turns the text into UTF-8 byte codes and
 * scrambles it with kSampleKey. loadSampleFiles reverses those two steps in the opposite order,
 * adds each path that exists and is not yet listed, then offers to open the folder. scrambleText
 * and unscrambleText share walkWithKey, which pairs each character with the next character of the
 * key, cycling through the key.
 */
#include "folders/SampleFiles.h"

#include "base/Desktop.h"
#include "base/Failure.h"
#include "base/FailureNumber.h"
#include "base/FileSystem.h"
#include "base/SettingsStore.h"
#include "engine/Dialogs.h"
#include "engine/GuardedProcedure.h"
#include "filelist/FileList.h"
#include "folders/AddFolder.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

// The walk counts characters in a 16-bit counter.
constexpr qsizetype kMaxScrambledLength = 32767;

// A character's code in the single-byte form; anything beyond it reads as '?'.
int codeOf(QChar c)
{
    return c.unicode() <= 255 ? c.unicode() : '?';
}

template <typename Combine> QString walkWithKey(const QString& text, const QString& key, Combine combine)
{
    // The length is checked before the key, so an over-long text throws Overflow even with an
    // empty key.
    if (text.size() > kMaxScrambledLength)
        throw Failure(QStringLiteral("Overflow"), FailureNumber::Overflow);
    if (key.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"), FailureNumber::InvalidProcedureCall);
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    for (const QChar c : text) {
        const int keyCode = codeOf(key[position]);
        // The key cycles: with an 8-character key, text positions 0, 8 and 16 all use key[0].
        position = (position + 1) % key.size();
        result.append(QChar(combine(codeOf(c), keyCode)));
        QCoreApplication::processEvents();
    }
    return result;
}

QString sampleFolder(const QString& programFolder)
{
    return programFolder + QStringLiteral("/Samples/");
}

} // namespace

QString scrambleText(const QString& text, const QString& key)
{
    return walkWithKey(text, key, [](int code, int keyCode) {
        // Sums above 255 wrap by subtracting 255, skipping 0: 200 + 100 = 300 becomes 45, and
        // unscrambling gives 45 − 100 = −55, plus 255, which is 200 again.
        const int sum = code + keyCode;
        return sum > 255 ? sum - 255 : sum;
    });
}

QString unscrambleText(const QString& text, const QString& key)
{
    return walkWithKey(text, key, [](int code, int keyCode) {
        const int difference = code - keyCode;
        return difference < 1 ? difference + 255 : difference;
    });
}

QString toByteCodes(const QString& text)
{
    // One character per UTF-8 byte keeps every code within 0..255, so codeOf never turns a path
    // character into '?'.
    return QString::fromLatin1(text.toUtf8());
}

QString fromByteCodes(const QString& codes)
{
    return QString::fromUtf8(codes.toLatin1());
}

void prepareSamples(SettingsStore& settings, const QString& programFolder)
{
    // "*.*" also matches names without an extension, and listMatchingFiles includes hidden files.
    const QStringList names = listMatchingFiles(programFolder + QStringLiteral("/Samples"), QStringLiteral("*.*"));
    QString text;
    for (const QString& name : names)
        text += sampleFolder(programFolder) + name + QLatin1Char('|');
    if (!text.isEmpty())
        text.chop(1);
    settings.writeSetting(Setting::Snapshot, scrambleText(toByteCodes(text), QString::fromLatin1(kSampleKey)));
}

void loadSampleFiles(FileList& list, SettingsStore& settings, Dialogs& dialogs, Desktop& desktop,
                     const QString& programFolder)
{
    const QString stored = settings.readSetting(Setting::Snapshot);
    const QString text = fromByteCodes(unscrambleText(stored, QString::fromLatin1(kSampleKey)));
    // An empty setting gives no parts rather than one empty path.
    const QStringList parts = text.isEmpty() ? QStringList() : text.split(QLatin1Char('|'));
    for (const QString& part : parts) {
        // Paths that no longer exist, or that are already in the list, are skipped.
        if (fileExists(part) && !ListContains(list, part))
            list.Add(part);
    }
    // The question is asked even when no path was added.
    if (dialogs.question(QStringLiteral("Would you like this software to open the folder where these sample files "
                                        "are stored (so that you can view them before working with them)?")))
        desktop.openUrl(QUrl::fromLocalFile(sampleFolder(programFolder)));
}

void SampleFilesCommand(FileList& list, SettingsStore& settings, Dialogs& dialogs, Desktop& desktop,
                        const QString& programFolder)
{
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton3_Click"));
    g.step(100, [&] { loadSampleFiles(list, settings, dialogs, desktop, programFolder); });
}
