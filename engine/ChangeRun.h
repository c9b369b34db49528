#pragma once

#include "engine/Spreadsheet.h"

#include <QString>

#include <memory>
#include <optional>

class Dialogs;
class RunWindow;

// The procedures the change run uses besides the font application.
namespace Excel1 {

inline constexpr char kPickPrompt[] = "Highlight a block of cells with mouse";
// The longest file name (in bytes) the office can open: its lock file beside
// the workbook adds 8 bytes, and a name may have 255.
inline constexpr int kLongestOpenableName = 255 - 8;

// True when the run must stop: the application already runs and the user did
// not choose to proceed.
bool WarnExcelOpen(engine::Backend& backend, Dialogs& dialogs);
// Never fails: any failure answers false.
bool IsExcelRunning(engine::Backend& backend);
// A new instance holding the opened workbook; on failure the instance is released.
// A protected workbook's password is asked with askPassword.
std::unique_ptr<engine::Application> OpenWorkbook(engine::Backend& backend, const QString& path,
                                                  const engine::PasswordPrompt& askPassword = {});
// The prompt for the password of a protected workbook, shown through dialogs.
engine::PasswordPrompt PromptForPassword(Dialogs& dialogs);
// The block the user marked, or none; never fails.
std::optional<engine::Block> PickRange(engine::Application& instance, Dialogs& dialogs);

} // namespace Excel1

// "Start Changing": applies the window's chosen change to every listed file,
// one spreadsheet instance per file, in the numbered steps of
// Form1.PushButton2_Click. Touches no widget: the window through RunWindow,
// every message and the block prompt through Dialogs.
void ChangeRun(RunWindow& window, Dialogs& dialogs, engine::Backend& backend);
