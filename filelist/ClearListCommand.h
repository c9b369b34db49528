#pragma once

class BusyIndicator;
class Dialogs;
class FileList;

// "Clear List": empties the list unless the window is busy, in the numbered
// steps of Form1.PushButton7_Click.
void ClearListCommand(FileList& list, Dialogs& dialogs, const BusyIndicator& window);
