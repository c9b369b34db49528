// The entry of the office module, fontvane-office.so: the batch program
// finds it with dlsym when a file first needs the office.
#include "batch/OfficeEngine.h"
#include "batch/OfficeModule.h"

#include "base/Failure.h"
#include "engine/calc/CalcBackend.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) FileEngine*
fontvane_office_engine_1(const BatchOptions* options, const std::atomic<bool>* stop, QString* error)
{
    static_assert(std::is_same_v<decltype(&fontvane_office_engine_1), OfficeModule::Entry>);
    engine::calc::CalcBackend::Options office;
    office.headless = true;
    // The run's own time bound ends a stuck office first.
    office.loadTimeoutMs = (options->timeoutSeconds + 60) * 1000;
    try {
        return new OfficeEngine(*options, stop, [office](const QString& temporaryFolder) {
            engine::calc::CalcBackend::Options lane = office;
            lane.temporaryFolder = temporaryFolder;
            return std::make_unique<engine::calc::CalcBackend>(lane);
        });
    } catch (const std::exception& e) {
        *error = describeFailure(e);
    } catch (...) {
    }
    if (error->isEmpty())
        *error = QStringLiteral("the office engine could not be made.");
    return nullptr;
}
