#pragma once

class Dialogs;
namespace engine {
class Backend;
}

namespace IsInstalled {

// Makes sure a spreadsheet instance can be created. When it cannot, shows
// error 842001 and answers false: the program must end.
bool CheckExcelInstance(engine::Backend& backend, Dialogs& dialogs);

} // namespace IsInstalled
