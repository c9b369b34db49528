#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <vector>

namespace engine::calc {

// Resident memory of processes, from /proc.
class ProcessMemory
{
public:
    // The live processes whose process group is pgid.
    static std::vector<pid_t> groupMembers(pid_t pgid);
    // Resident bytes of one process, -1 when it is gone.
    static qint64 residentBytes(pid_t pid);
    // Resident bytes of the process and all its descendants.
    static qint64 treeResidentBytes(pid_t root);
};

} // namespace engine::calc
