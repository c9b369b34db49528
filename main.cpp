/*
 * Starts the program. --help and --version are answered by printing and exiting; otherwise it
 * creates the Qt application, the services the main form needs, and the form, runs Form_Load and
 * enters the event loop. Each service lives on main's stack and Services only points to them. They
 * are declared before the form, so they outlive it.
 */
#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "app/SystemDesktop.h"
#include "base/SettingsStore.h"
#include "engine/FontconfigFontSource.h"
#include "engine/calc/CalcBackend.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#ifndef FONTVANE_VERSION
// A build without this define reports the version "unknown".
#define FONTVANE_VERSION "unknown"
#endif

namespace {

const char kHelp[] = "Usage: fontvane [OPTION]...\n"
                     "Change the font of the cells of many spreadsheet workbooks in one pass.\n"
                     "\n"
                     "Fontvane opens a window that lists workbooks: added with a file dialog, a whole\n"
                     "folder tree by file-name pattern, drag and drop, or the bundled samples. Start\n"
                     "Changing opens each workbook in a LibreOffice Calc window of its own and gives\n"
                     "every cell whose displayed text is not empty the chosen font name, size and\n"
                     "colour: in every worksheet, in the active sheet, or in a block of cells marked\n"
                     "with the mouse. Fontvane never saves: each workbook stays open, changed, for\n"
                     "review. To change and store many workbooks without a window, use fontvane-batch.\n"
                     "\n"
                     "  -h, --help     show this help and exit\n"
                     "      --version  show the version and exit\n"
                     "\n"
                     "The options every Qt program takes, such as -platform and -style, are taken too.\n";

} // namespace

int main(int argc, char* argv[])
{
    // Answered before the window's application exists, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        // The options are matched anywhere in argv and the first one found wins; Qt's own options
        // are not looked at here.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("fontvane " FONTVANE_VERSION "\n", stdout);
            return 0;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("fontvane"));
    QApplication::setApplicationVersion(QStringLiteral(FONTVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.fontvane.Fontvane"));

    QtDialogs dialogs;
    SettingsStore settings;
    FontconfigFontSource fonts;
    SystemDesktop desktop;
    // Profiles of instances the user has since closed are no longer needed.
    engine::calc::CalcBackend::cleanStaleProfiles();
    engine::calc::CalcBackend spreadsheet;

    Services services;
    services.dialogs = &dialogs;
    services.settings = &settings;
    services.spreadsheet = &spreadsheet;
    services.fonts = &fonts;
    services.desktop = &desktop;
    services.programFolder = QApplication::applicationDirPath();

    Form1 form(services);
    // The form becomes the dialogs' parent before Form_Load, so boxes shown while loading already
    // have it.
    dialogs.setParentWidget(&form);
    form.Form_Load();
    // A load that asks to end exits with status 1 without showing the window.
    if (form.endRequested())
        return 1;
    form.show();
    return application.exec();
}
