#pragma once

#include <QString>

#include <functional>

class Desktop;
class Dialogs;
class FontSource;
class SettingsStore;
namespace engine {
class Backend;
}

// The platform services the main window works with; tests swap in doubles.
struct Services
{
    Dialogs* dialogs = nullptr;
    SettingsStore* settings = nullptr;
    engine::Backend* spreadsheet = nullptr;
    FontSource* fonts = nullptr;
    Desktop* desktop = nullptr;
    // The folder of the program's executable.
    QString programFolder;
    // A whole number from 1 to 100 for the web-site chance; null: seeded from the clock.
    std::function<int()> drawPercent;
};
