#pragma once

class Dialogs;
class FileList;

// "Add Excel Files": adds the files chosen in the open-file dialog, in the
// numbered steps of Form1.PushButton1_Click.
void AddFilesCommand(FileList& list, Dialogs& dialogs);
