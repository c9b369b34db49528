/*
 * Provides doubles for the application's services and bundles them. RecordingDesktop records
 * opened URLs instead of opening them, and ListedFonts returns a fixed list or throws on request.
 * TestServices owns every double and hands out a Services holding pointers into itself. Its
 * settings file and program folder live in a fresh temporary folder, so each instance starts
 * empty.
 */
#pragma once

#include "ScriptedDialogs.h"

#include "app/Services.h"
#include "base/Desktop.h"
#include "base/Failure.h"
#include "base/SettingsStore.h"
#include "engine/FontSource.h"
#include "filelist/FileList.h"

#include <QDir>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

// The texts of a file list's entries, in order.
inline QStringList entryTexts(const FileList& list)
{
    QStringList texts;
    // FileList positions start at 1, so the loop runs from 1 through Count inclusive.
    for (int i = 1; i <= list.Count(); ++i)
        texts.append(list.Text(i));
    return texts;
}

class RecordingDesktop : public Desktop
{
public:
    QList<QUrl> opened;
    void openUrl(const QUrl& url) override { opened.append(url); }
};

class ListedFonts : public FontSource
{
public:
    QStringList names{QStringLiteral("Arial"), QStringLiteral("Courier New"), QStringLiteral("Times New Roman")};
    bool fail = false;
    QStringList fontNames() override
    {
        // Setting fail lets a test take the path where reading font names fails.
        if (fail)
            throw Failure(QStringLiteral("No font names could be read."));
        return names;
    }
};

// Doubles for every service, with settings and a program folder in a
// temporary folder of their own.
class TestServices
{
public:
    // root is declared before settings and programFolder, so it is constructed first and its path
    // is valid when they are initialised.
    TestServices()
        : settings(root.filePath(QStringLiteral("config/Quillory.ini")))
        , programFolder(root.filePath(QStringLiteral("program")))
    {
        // Only the program folder is created here; the settings file's config folder is not.
        QDir().mkpath(programFolder);
    }

    QTemporaryDir root;
    SettingsStore settings;
    ScriptedDialogs dialogs;
    RecordingDesktop desktop;
    ListedFonts fonts;
    engine::Backend* spreadsheet = nullptr;
    QString programFolder;
    std::function<int()> drawPercent = [] { return 50; };

    // Copies the fields' current values, so changing spreadsheet or drawPercent later does not
    // affect a Services already returned.
    Services services()
    {
        Services s;
        s.dialogs = &dialogs;
        s.settings = &settings;
        s.spreadsheet = spreadsheet;
        s.fonts = &fonts;
        s.desktop = &desktop;
        s.programFolder = programFolder;
        s.drawPercent = drawPercent;
        return s;
    }
};
