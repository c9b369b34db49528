#pragma once

#include "base/BusyIndicator.h"
#include "engine/FontChange.h"

#include <QString>

// What the change run needs of the window: the busy pointer, the files listed
// and the chosen change. The run reaches the window only through this, so an
// implementation may forward each call to the thread that owns the window.
class RunWindow : public BusyIndicator
{
public:
    // The listed files, counted from 1.
    virtual int fileCount() const = 0;
    virtual QString fileText(int index) const = 0;
    // The options as they are when asked.
    virtual ChangeScope changeScope() const = 0;
    virtual FontChange fontChange() const = 0;
};
