#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "app/SystemDesktop.h"
#include "base/SettingsStore.h"
#include "engine/FontconfigFontSource.h"
#include "engine/calc/CalcBackend.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("fontvane"));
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
    dialogs.setParentWidget(&form);
    form.Form_Load();
    if (form.endRequested())
        return 1;
    form.show();
    return application.exec();
}
