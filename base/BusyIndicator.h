#pragma once

// The window's busy state (the hourglass pointer), as commands see it.
class BusyIndicator
{
public:
    virtual ~BusyIndicator() = default;
    virtual bool isBusy() const = 0;
    virtual void setBusy(bool busy) = 0;
};
