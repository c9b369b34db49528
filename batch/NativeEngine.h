#pragma once

#include "batch/FileEngine.h"
#include "engine/FontChange.h"
#include "ooxml/NativeEdit.h"

#include <atomic>
#include <vector>

class InputFile;

// The engine that edits Office Open XML workbooks itself, without an office:
// the changed package is written straight into the temporary file beside its
// target, for the run to commit.
class NativeEngine final : public FileEngine
{
public:
    // stop: the run's stop flag, read while a file is edited.
    NativeEngine(const BatchOptions& options, const std::atomic<bool>* stop);

    // Does the engine take files of this extension (".xlsx")?
    static bool handles(const QByteArray& extension);

    EngineKind kind() const override { return EngineKind::Native; }
    ProducedFile change(const BatchFile& file, int lane) override { return change(file, lane, nullptr); }
    // With an asker, the cells the file does not decide are asked of it.
    // With input, the file already open is edited, as it was when opened.
    ProducedFile change(const BatchFile& file, int lane, ooxml::CellTextAsker* asker, const InputFile* input = nullptr);
    // The edit reads the run's stop flag itself.
    void abort() override { }

    // The run's changes, one per attribute or one for all three, as one edit.
    // Values are checked as the office path checks them; throws Failure.
    static ooxml::FontEdit editOf(const std::vector<FontChange>& changes);
    // Throws Failure for a scope the batch has no native counterpart for.
    static ooxml::EditScope scopeOf(ChangeScope scope);

private:
    const BatchOptions& m_options;
    const std::atomic<bool>* m_stop;
};
