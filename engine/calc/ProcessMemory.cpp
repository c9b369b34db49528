#include "engine/calc/ProcessMemory.h"

#include "engine/calc/ProcessTable.h"

#include <QByteArray>
#include <QList>

#include <map>

#include <unistd.h>

namespace engine::calc {

namespace {

// The fields of /proc/<pid>/stat after the command name, which is in
// parentheses and may hold spaces: state, ppid, pgrp, ...
QList<QByteArray> statFields(pid_t pid)
{
    const QByteArray stat = ProcessTable::readProcFile(pid, "stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 2).split(' ');
}

bool isZombie(const QList<QByteArray>& fields)
{
    return fields.isEmpty() || fields.at(0) == "Z" || fields.at(0) == "X";
}

} // namespace

std::vector<pid_t> ProcessMemory::groupMembers(pid_t pgid)
{
    std::vector<pid_t> members;
    if (pgid <= 0)
        return members;
    for (pid_t pid : ProcessTable::allPids()) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 2 && !isZombie(fields) && fields.at(2).toInt() == pgid)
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
    return ok ? pages * ::sysconf(_SC_PAGESIZE) : -1;
}

qint64 ProcessMemory::treeResidentBytes(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    for (pid_t pid : ProcessTable::allPids()) {
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1 && !isZombie(fields))
            children.emplace(pid_t(fields.at(1).toInt()), pid);
    }
    qint64 total = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const qint64 bytes = residentBytes(pid);
        if (bytes > 0)
            total += bytes;
        const auto range = children.equal_range(pid);
        for (auto it = range.first; it != range.second; ++it)
            pending.push_back(it->second);
    }
    return total;
}

} // namespace engine::calc
