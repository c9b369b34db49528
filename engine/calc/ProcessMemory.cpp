/*
 * Measures memory use of processes by reading /proc. groupMembers and treeResidentBytes walk every
 * pid that InstanceCleanup lists and read each one's stat, while residentBytes reads the statm
 * file of one process. treeResidentBytes builds a map from parent to children of the live
 * processes once, then walks it from root and sums residentBytes over everything it reaches.
 */
#include "engine/calc/ProcessMemory.h"

#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/ProcessTable.h"

#include <QByteArray>
#include <QList>

#include <map>

#include <unistd.h>

namespace engine::calc {

std::vector<pid_t> ProcessMemory::groupMembers(pid_t pgid)
{
    std::vector<pid_t> members;
    // Zero and negative values name no single group, so they answer an empty list.
    if (pgid <= 0)
        return members;
    for (pid_t pid : InstanceCleanup::allPids()) {
        const std::optional<ProcessStat> stat = InstanceCleanup::stat(pid);
        if (stat && !stat->zombie && stat->group == pgid)
            members.push_back(pid);
    }
    return members;
}

qint64 ProcessMemory::residentBytes(pid_t pid)
{
    // statm: size resident shared ... in pages.
    const QList<QByteArray> fields = ProcessTable::readProcFile(pid, "statm").split(' ');
    if (fields.size() < 2)
        return -1;
    bool ok = false;
    const qint64 pages = fields.at(1).toLongLong(&ok);
    // The second statm field counts resident pages, so 2500 pages at a 4096-byte page size give
    // 10,240,000 bytes. A missing or unparsable field answers -1.
    return ok ? pages * ::sysconf(_SC_PAGESIZE) : -1;
}

qint64 ProcessMemory::treeResidentBytes(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (pid_t pid : InstanceCleanup::allPids()) {
        const std::optional<ProcessStat> stat = InstanceCleanup::stat(pid);
        if (stat && !stat->zombie)
            children.emplace(stat->parent, pid);
    }
    qint64 total = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const qint64 bytes = residentBytes(pid);
        // A process that ended after the map was built answers -1 and adds nothing to the total.
        if (bytes > 0)
            total += bytes;
        const auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it)
            pending.push_back(it->second);
    }
    return total;
}

} // namespace engine::calc
