#pragma once

namespace ooxml {

// The process's threads held to its cores: every running edit counts its own
// thread, and a large part takes helper threads only from the cores left, so
// that edits run side by side (a batch's jobs) never together use more
// threads than there are cores.
class ThreadBudget
{
public:
    // Held for the length of one edit on the calling thread.
    class Edit
    {
    public:
        Edit();
        ~Edit();
        Edit(const Edit&) = delete;
        Edit& operator=(const Edit&) = delete;
    };

    // Takes up to most helper threads of the cores left; the number taken,
    // possibly 0. Each is given back with give().
    static int take(int most);
    static void give(int count);

    static int cores();
    // For tests: the cores the budget counts (0: the machine's).
    static void setCores(int cores);
};

} // namespace ooxml
