#pragma once

class BusyIndicator;
class Dialogs;
class FileList;
class QWidget;
class SettingsStore;

// "Add All Excel Files In Folder": asks for an extension and a folder, then
// adds the matching files of the folder and every folder below it, in the
// numbered steps of Form1.PushButton5_Click. owner: the folder chooser's window.
void AddFolderCommand(FileList& list, Dialogs& dialogs, SettingsStore& settings, BusyIndicator& window, QWidget* owner);
