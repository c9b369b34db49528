/*
 * Process-wide counters share cores between edits. g_used counts each live Edit object plus helper
 * threads taken, and take() claims helpers only while used stays within cores(). g_cores, when
 * positive, replaces the machine's count.
 */
#include "ooxml/ThreadBudget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace ooxml {

namespace {

std::atomic<int> g_cores{0};
std::atomic<int> g_used{0}; // edits running and helpers taken

} // namespace

ThreadBudget::Edit::Edit()
{
    g_used.fetch_add(1);
}

ThreadBudget::Edit::~Edit()
{
    g_used.fetch_sub(1);
}

int ThreadBudget::cores()
{
    const int set = g_cores.load();
    // hardware_concurrency may report 0, hence at least 1.
    return set > 0 ? set : std::max(1, int(std::thread::hardware_concurrency()));
}

void ThreadBudget::setCores(int cores)
{
    g_cores.store(cores);
}

// With 8 cores, 3 used and most 10, this takes 5. A failed compare-exchange reloads used and
// retries.
int ThreadBudget::take(int most)
{
    int used = g_used.load();
    for (;;) {
        const int taken = std::min(most, cores() - used);
        if (taken <= 0)
            return 0;
        if (g_used.compare_exchange_weak(used, used + taken))
            return taken;
    }
}

void ThreadBudget::give(int count)
{
    g_used.fetch_sub(count);
}

} // namespace ooxml
