#include "filelist/ClearListCommand.h"

#include "base/BusyIndicator.h"
#include "engine/GuardedProcedure.h"
#include "filelist/FileList.h"

void ClearListCommand(FileList& list, Dialogs& dialogs, const BusyIndicator& window)
{
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton7_Click"));
    // A failing busy test goes on to clear the list.
    if (g.test(100, [&] { return !window.isBusy(); }))
        g.step(100, [&] { list.Clear(); });
}
