#pragma once

#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/FileIdentity.h"
#include "batch/FileOutput.h"
#include "ooxml/CellTextAsker.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The engines a file of a run can go through, as the report names them.
enum class EngineKind {
    Native, // the package edit alone
    Office, // an office instance loads, changes and stores the file
    NativeWithOffice, // the package edit, asking the office what some cells show
};

// "native", "office", "native+office".
QString engineName(EngineKind kind);

// What an engine made of one file.
struct ProducedFile
{
    qint64 cells = 0;
    // A changed file of the engine's, for the run to place and then remove;
    // empty when no cell changed.
    QByteArray changed;
    std::optional<FileIdentity> read; // what the input was when the engine read it
    // Or the changed file already written beside its target, to be committed.
    std::unique_ptr<FileOutput::Writer> written;
    // Why the file failed, naming it as given; empty when it did not.
    QString error;
    bool interrupted = false;
    // Set when the engine leaves the file to the office: nothing was done,
    // nothing was written. Undecidable: what some cells show needs the
    // office; NotTaken: the engine does not take this file, the office may.
    enum class HandOff { None, Undecidable, NotTaken };
    HandOff handOff = HandOff::None;
    QString handOffReason; // in a few words, naming the sheet and cell where there is one
    // The cells whose display the office told the native edit, in a few
    // words; empty when it told none.
    QString officeTold;
};

// One way of changing the fonts of a planned file. The run's workers call
// change() at the same time, each with its own lane (0 up to the number of
// workers); an engine keeps what it holds per worker by lane.
class FileEngine
{
public:
    virtual ~FileEngine() = default;

    virtual EngineKind kind() const = 0;
    // Changes one file, which the run has found fit to be worked on: its
    // output place can take a file. Never throws.
    virtual ProducedFile change(const BatchFile& file, int lane) = 0;
    // The worker of this lane has no more files.
    virtual void release(int lane) { (void)lane; }
    // Ends the files under way as soon as it can; they come back interrupted.
    // Called from the run's own thread, never from a signal handler.
    virtual void abort() = 0;
    // Whether each of cells shows any text in file's workbook, read from
    // input (open for reading, the caller's), by the rule this engine's own
    // change follows; on the lane's instance, within the run's time bound.
    // Throws Failure naming the file as given. Only the office engine reads
    // cells for others.
    virtual std::vector<bool> showText(const BatchFile& file, int input, const std::vector<ooxml::AskedCell>& cells,
                                       int lane);
};

// Where a file's output goes, as the options place it; with read, only while
// the input is still what was read.
FileOutput::Placement placementOf(const BatchFile& file, const BatchOptions& options,
                                  const std::optional<FileIdentity>& read = std::nullopt);
// ".xlsx" of "Book.xlsx"; empty when the name's last part after a dot is
// not a short run of letters and digits.
QByteArray extensionOf(const QByteArray& path);
