/*
 * Sets up the main window when it loads. Every part of the load is passed as a numbered step or
 * test to a GuardedProcedure built over the dialogs. The helpers above give a random percentage,
 * select list entries, check the stored colour, shorten the title and read a pointer file; the
 * checking ones refuse bad stored values by throwing Failure. Form_Load reads remembered choices
 * from the settings store, fills the font and size lists, restores the scope option, both lists
 * and the swatch, and last checks the spreadsheet backend. Lists and options are changed with
 * their signals blocked, and their click handlers are then called once directly, so each handler
 * sees the value already in place.
 */
#include "app/StartUp.h"

#include "app/Form1.h"
#include "base/ApplicationTitle.h"
#include "base/Desktop.h"
#include "base/FailureNumber.h"
#include "base/FileSystem.h"
#include "base/SettingsStore.h"
#include "engine/FontNames.h"
#include "engine/GuardedProcedure.h"
#include "engine/IsInstalled.h"
#include "filelist/FileListView.h"
#include "folders/SampleFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QTime>

namespace {

int percentFromClock()
{
    // The seed is the seconds since midnight, so every draw within one second is the same;
    // generateDouble lies in [0, 1), so the scaled value is 0 to 99 and the result 1 to 100.
    QRandomGenerator generator(quint32(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    return int(generator.generateDouble() * 100) + 1;
}

void selectEntry(QComboBox& box, int position)
{
    // A negative position, or one past the list such as 15 in the fifteen-entry size list, is
    // refused rather than leaving the box unselected.
    if (position < 0 || position >= box.count())
        throw Failure(QStringLiteral("Invalid property value: the list holds no entry at position %1.").arg(position),
                      FailureNumber::InvalidPropertyValue);
    // Blocked so that selecting emits no change signal; callers run the click handler themselves
    // afterwards.
    const QSignalBlocker blocker(box);
    box.setCurrentIndex(position);
}

// The swatch takes a 24-bit colour; any other stored number is refused as an
// invalid value, as one that is not a number is refused by its conversion.
quint32 swatchValue(qint32 stored)
{
    // For example 255, red in the low byte, passes, while -1 or 16777216 is refused.
    if (stored < 0 || stored > 0xFFFFFF)
        throw Failure(QStringLiteral("Invalid property value: the setting \"Color\" holds %1, which is not a colour "
                                     "from 0 to 16777215.")
                          .arg(stored),
                      FailureNumber::InvalidPropertyValue);
    return quint32(stored);
}

} // namespace

QString shortenedTitle(const QString& productTitle)
{
    QString title = productTitle;
    // The first cut happens whatever the length, so "A B" becomes "A"; a longer title keeps losing
    // its last word until at most 40 characters remain or no space is left.
    for (;;) {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        if (space < 0)
            break;
        title.truncate(space);
        if (title.size() <= 40)
            break;
    }
    return title;
}

QCursor loadCursorFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("The pointer file %1 could not be read.").arg(path));
    const QByteArray bytes = file.readAll();
    QPixmap picture;
    // The bytes are read as ICO first, then with the format Qt guesses from the bytes.
    if (!picture.loadFromData(bytes, "ICO") && !picture.loadFromData(bytes))
        throw Failure(QStringLiteral("The pointer file %1 is not a picture.").arg(path));
    // Left at -1 when the file is not a cursor, so QCursor takes the centre of the picture as the
    // hotspot.
    int hotX = -1;
    int hotY = -1;
    // A cursor file (type 2) keeps the hotspot of its first image in bytes 10-13.
    if (bytes.size() >= 14 && uchar(bytes[2]) == 2 && uchar(bytes[3]) == 0) {
        // Little-endian: the bytes 0x05 0x00 at offsets 10 and 11 give hotX 5.
        hotX = uchar(bytes[10]) | uchar(bytes[11]) << 8;
        hotY = uchar(bytes[12]) | uchar(bytes[13]) << 8;
    }
    return QCursor(picture, hotX, hotY);
}

void Form1::Form_Load()
{
    GuardedProcedure g(*m_services.dialogs, QStringLiteral("Form1.Form_Load"));
    SettingsStore& settings = *m_services.settings;
    const QString folder = m_services.programFolder;

    const QString cursorFile = folder + QStringLiteral("/HAND-M.CUR");
    // A file that exists but is no picture throws from loadCursorFile.
    if (g.test(102, [&] { return fileExists(cursorFile); }))
        g.step(104, [&] { m_handCursor = loadCursorFile(cursorFile); });

    g.step(106, [&] {
        // openWebSiteByChance
        const int percent = m_services.drawPercent ? m_services.drawPercent() : percentFromClock();
        // Only a draw of exactly 7 opens the web site, one draw in a hundred over the range 1 to
        // 100.
        if (percent == 7)
            m_services.desktop->openUrl(QUrl(QString::fromLatin1(kWebSite)));
    });

    g.step(108, [&] {
        // applySkin
        const QString skinFile = folder + QStringLiteral("/x/o.cjs");
        // Without a skin file the window keeps the platform look.
        if (!QFileInfo(skinFile).isFile())
            return;
        const QBrush buttonFace = QApplication::palette().brush(QPalette::Button);
        auto paintButtonFace = [&](QWidget* w) {
            QPalette p = w->palette();
            p.setBrush(QPalette::Window, buttonFace);
            w->setPalette(p);
        };
        // The window and its radio buttons, check boxes, group boxes and labels, at any depth,
        // take the palette's button brush as their background.
        paintButtonFace(this);
        for (QWidget* w : findChildren<QWidget*>()) {
            if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QGroupBox*>(w)
                || qobject_cast<QLabel*>(w))
                paintButtonFace(w);
        }
        QFile skin(skinFile);
        if (!skin.open(QIODevice::ReadOnly | QIODevice::Text))
            throw Failure(QStringLiteral("The skin file %1 could not be read.").arg(skinFile));
        // A sheet set on the window would also dress every dialog the window
        // parents, Qt's own ones too; set on each control it dresses exactly
        // the window's controls and their drop-down lists.
        const QString sheet = QString::fromUtf8(skin.readAll());
        // Only direct children get the sheet, since a style sheet also reaches a widget's
        // descendants; child windows such as parented dialogs are skipped.
        for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->isWindow())
                control->setStyleSheet(sheet);
        }
    });
    if (g.test(108, [&] { return settings.readSetting(Setting::Snapshot.key(), {}).isEmpty(); }))
        g.step(108, [&] { prepareSamples(settings, folder); });
    if (g.test(124, [&] { return settings.readSetting(Setting::Snapshot.key(), {}).isEmpty(); }))
        g.step(124, [&] { prepareSamples(settings, folder); });

    g.step(126, [&] {
        setWindowTitle(QString::fromLatin1(kProductTitle));
        setWindowIcon(QIcon(folder + QStringLiteral("/fontvane.png")));
        // kProductTitle holds no space, so shortenedTitle returns it whole and the application
        // title equals the window title.
        setApplicationTitleText(shortenedTitle(QString::fromLatin1(kProductTitle)));
    });

    g.step(128, [&] { ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")}); });
    g.step(130, [&] { ListView1->setColumnWidth(0, twips(7000)); });

    // Scope: "Type" is read afresh for each comparison; a failing test selects.
    auto selectScope = [&](QRadioButton* option, void (Form1::*handler)()) {
        // The blocker keeps setChecked from emitting signals; the handler is then called once
        // directly.
        const QSignalBlocker blocker(option);
        option->setChecked(true);
        (this->*handler)();
    };
    // Type is read up to three times; the default "1" chooses Option3, and a value other than 1, 2
    // or 3 leaves every option as it is.
    if (g.test(132, [&] { return settings.readNumber(Setting::Type) == 1; })) {
        g.step(134, [&] { selectScope(Option3, &Form1::Option3_Click); });
    } else if (g.test(136, [&] { return settings.readNumber(Setting::Type) == 2; })) {
        g.step(138, [&] { selectScope(Option4, &Form1::Option4_Click); });
    } else if (g.test(140, [&] { return settings.readNumber(Setting::Type) == 3; })) {
        g.step(142, [&] { selectScope(Option5, &Form1::Option5_Click); });
    }

    // The list is filled with signals blocked and then set to no entry, so the stored position
    // below decides the selection.
    g.step(144, [&] {
        const QSignalBlocker blocker(Combo1);
        Combo1->addItems(Excel1::GetFontNames(*m_services.fonts));
        Combo1->setCurrentIndex(-1);
    });
    // With no fonts listed, the stored position is not applied and Combo1_Click does not run.
    if (g.test(146, [&] { return Combo1->count() > 0; })) {
        g.step(148, [&] {
            // The lenient read takes the number the text begins with, 0 when none, so a stored
            // "3x" selects the fourth font.
            selectEntry(*Combo1, settings.readInt16Lenient(Setting::Combo1));
            Combo1_Click();
        });
    }

    const char* sizes[] = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "28", "36", "48", "72"};
    // Each size is its own step, numbered 150, 152 and so on up to 178 for the fifteenth, so the
    // next step is 180.
    int line = 150;
    for (const char* size : sizes) {
        g.step(line, [&] {
            const QSignalBlocker blocker(Combo2);
            // Captured before addItem so that an unselected box is put back to no entry with its
            // old text.
            const bool unselected = Combo2->currentIndex() < 0;
            const QString shown = Combo2->currentText();
            Combo2->addItem(QString::fromLatin1(size));
            // Adding never selects: the box keeps showing its text until a size is chosen.
            if (unselected) {
                Combo2->setCurrentIndex(-1);
                Combo2->setEditText(shown);
            }
        });
        line += 2;
    }
    g.step(180, [&] {
        // The stored position must be a whole number, rounded half to even; the default 4 selects
        // "12".
        selectEntry(*Combo2, settings.readInt16(Setting::Combo2));
        Combo2_Click();
    });
    g.step(182, [&] { setSwatchColor(swatchValue(settings.readInt32(Setting::Color))); });

    g.step(184, [&] {
        // Skipped when the services hold no spreadsheet backend; a failed installation check sets
        // m_endRequested.
        if (m_services.spreadsheet && !IsInstalled::CheckExcelInstance(*m_services.spreadsheet, *m_services.dialogs))
            m_endRequested = true;
    });
}
