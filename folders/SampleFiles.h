#pragma once

#include <QString>

class Dialogs;
class Desktop;
class FileList;
class SettingsStore;

// The sample workbooks in the program folder's "Samples" folder.
void prepareSamples(SettingsStore& settings, const QString& programFolder);
void loadSampleFiles(FileList& list, SettingsStore& settings, Dialogs& dialogs, Desktop& desktop,
                     const QString& programFolder);
// "Load Sample/Example Files", the guarded Form1.PushButton3_Click.
void SampleFilesCommand(FileList& list, SettingsStore& settings, Dialogs& dialogs, Desktop& desktop,
                        const QString& programFolder);

// The key of the recorded sample list.
inline constexpr char kSampleKey[] = "tamarind";

// Character-wise scrambling over codes 1 to 255; each returns a text of the
// same length, and unscrambleText undoes scrambleText under the same key.
// Longer texts than 32767 characters throw Failure.
QString scrambleText(const QString& text, const QString& key);
QString unscrambleText(const QString& text, const QString& key);

// A text as its UTF-8 bytes, one character per byte code (U+0001..U+00FF),
// and back: the form the scrambling works on, so that every path survives it.
QString toByteCodes(const QString& text);
QString fromByteCodes(const QString& codes);
