#pragma once

#include "batch/FileEngine.h"

#include <atomic>
#include <memory>

// The office engine lives in a module of its own (fontvane-office.so beside
// the program), which alone links the office's UNO libraries: a run loads
// it, and them, only when a file needs the office.
class OfficeModule
{
public:
    // The module's one entry; a null engine and *error set when it cannot make one.
    using Entry = FileEngine* (*)(const BatchOptions* options, const std::atomic<bool>* stop, QString* error);
    static constexpr const char* entryName = "fontvane_office_engine_1";

    // Loads the module (once) and makes its engine. Throws Failure in one
    // sentence naming the package to install when the office is not there.
    static std::unique_ptr<FileEngine> makeEngine(const BatchOptions& options, const std::atomic<bool>* stop);
    // Where the module is looked for: FONTVANE_OFFICE_MODULE when set (tests
    // hide the office with it), else beside the running program.
    static QByteArray path();
};
