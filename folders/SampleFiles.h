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

QString scrambleText(const QString& text, const QString& key);
QString unscrambleText(const QString& text, const QString& key);
