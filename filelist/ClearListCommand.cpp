#include "app/Form1.h"
#include "app/GuardedProcedure.h"

void Form1::PushButton7_Click()
{
    GuardedProcedure g(*m_services.dialogs, QStringLiteral("Form1.PushButton7_Click"));
    // A failing busy test goes on to clear the list.
    if (g.test(100, [&] { return !isBusy(); }))
        g.step(100, [&] { m_fileList.Clear(); });
}
