#pragma once

#include "engine/Spreadsheet.h"
#include "engine/calc/CalcBackend.h"

#include <QTemporaryDir>

#include <sys/types.h>

#include <memory>
#include <vector>

// Real headless office instances for one test, with their profiles in a
// folder of the fixture's own. Every instance is handed out through backend(),
// which records its process; whatever the test's outcome, the destructor ends
// those processes by their process group and any other office process whose
// profile lies in the fixture's folder (instances loaded ahead, for example).
// Never by name: offices of the user or of other tests stay untouched.
class OfficeFixture
{
public:
    // options: headless and the cache folder are set by the fixture.
    explicit OfficeFixture(engine::calc::CalcBackend::Options options = {});
    ~OfficeFixture();
    OfficeFixture(const OfficeFixture&) = delete;
    OfficeFixture& operator=(const OfficeFixture&) = delete;

    bool isValid() const { return m_folder.isValid(); }
    // The back-end the test hands to the program; records every instance.
    engine::Backend& backend();
    // The real back-end, for what the test asks of it directly.
    engine::calc::CalcBackend& calc() { return *m_calc; }
    const engine::calc::CalcBackend::Options& options() const { return m_calc->options(); }
    // The sessions started so far, by their leader's pid.
    const std::vector<pid_t>& sessions() const { return m_sessions; }

    // Ends every office process of the fixture now; the destructor calls it.
    void endAll();

private:
    class Recording;

    QTemporaryDir m_folder;
    std::unique_ptr<engine::calc::CalcBackend> m_calc;
    std::unique_ptr<Recording> m_recording;
    std::vector<pid_t> m_sessions;
};
