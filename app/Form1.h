#pragma once

#include "app/Services.h"
#include "engine/FontChange.h"
#include "engine/RunWindow.h"
#include "filelist/FileList.h"
#include "filelist/ListGestures.h"

#include <QCursor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BackgroundRun;
class FileListView;
class QCloseEvent;
class QComboBox;
class QFrame;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidgetItem;

// The main window. Controls keep their layout names; each command is the
// handler of its control's event, a forwarder to the procedure that carries
// its steps in the command's subsystem.
class Form1 : public QWidget, public RunWindow
{
    Q_OBJECT

public:
    explicit Form1(Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // Controls of the layout.
    FileListView* ListView1 = nullptr;
    QPushButton* PushButton1 = nullptr; // "Add Excel Files"
    QPushButton* PushButton5 = nullptr; // "Add All Excel Files In Folder"
    QPushButton* PushButton7 = nullptr; // "Clear List"
    QPushButton* PushButton3 = nullptr; // "Load Sample/Example Files"
    QGroupBox* Frame3 = nullptr; // "Change Options"
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option6 = nullptr;
    QRadioButton* Option2 = nullptr;
    QRadioButton* Option7 = nullptr;
    QGroupBox* Frame1 = nullptr; // "Font Options"
    QLabel* Label1 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* Combo2 = nullptr;
    QLabel* Label3 = nullptr;
    QFrame* Picture1 = nullptr;
    QPushButton* PushButton4 = nullptr; // "Change Color"
    QGroupBox* Frame2 = nullptr; // "Apply Changes To"
    QRadioButton* Option5 = nullptr;
    QRadioButton* Option4 = nullptr;
    QRadioButton* Option3 = nullptr;
    QPushButton* PushButton2 = nullptr; // "Start Changing"

    // Start-up (the load handler). When the spreadsheet check fails the
    // program must end: endRequested() tells.
    void Form_Load();
    bool endRequested() const { return m_endRequested; }

    // Commands.
    void PushButton1_Click(); // add files by dialog
    // The change run. Its spreadsheet work runs on a thread of its own; the
    // handler returns when the run has ended, the window answering meanwhile.
    void PushButton2_Click();
    // True while a change run is going: input to the window is ignored and
    // the window refuses to close.
    bool isRunning() const;
    void PushButton3_Click(); // load the sample files
    void PushButton4_Click(); // change colour
    void PushButton5_Click(); // add all files in a folder
    void PushButton7_Click(); // clear the list

    // Option and list handlers; unguarded, a failure reaches the caller.
    void Option3_Click();
    void Option4_Click();
    void Option5_Click();
    void Combo1_Click();
    void Combo2_Click();

    // List gestures.
    void ListView1_OLEDragOver(QDragMoveEvent* event);
    void ListView1_OLEDragDrop(QDropEvent* event);
    void ListView1_KeyDown(int key);
    void ListView1_DblClick();
    void ListView1_MouseDown();
    void ListView1_ItemClick();
    void ListView1_MouseMove(const QPoint& listPoint, const QPoint& screenPoint);
    void ListView1_MouseUp();
    // The pointer's position on the screen; tests inject it.
    std::function<QPoint()> screenPointer;

    // Pointer rule.
    void pointerOverButton();
    void pointerOverBackground();

    FileList& fileList() { return m_fileList; }
    const Services& services() const { return m_services; }

    // Busy while the window's pointer is the hourglass.
    bool isBusy() const override;
    void setBusy(bool busy) override;
    void setHandCursor(std::optional<QCursor> cursor) { m_handCursor = std::move(cursor); }
    const std::optional<QCursor>& handCursor() const { return m_handCursor; }

    // What the option controls tell a change run.
    ChangeMode changeMode() const;
    ChangeScope changeScope() const override;
    FontChange fontChange() const override;
    int fileCount() const override { return m_fileList.Count(); }
    QString fileText(int index) const override { return m_fileList.Text(index); }
    quint32 swatchColor() const { return m_color; }
    void setSwatchColor(quint32 color);

    // Runs a user-event handler that has no error box of its own: a failure is
    // shown as a plain message instead of being lost.
    void runUnguarded(const std::function<void()>& handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void buildLayout();
    void connectHandlers();

    Services m_services;
    FileList m_fileList;
    std::optional<QCursor> m_handCursor;
    quint32 m_color = 0;
    bool m_centred = false;
    bool m_endRequested = false;
    ListGestures m_gestures;
    std::unique_ptr<BackgroundRun> m_run;
};

// Twips to device-independent pixels (15 twips to the pixel).
constexpr int twips(int value)
{
    return (value * 2 + 15) / 30;
}

// Colour values keep red in the low byte.
QColor colorFromValue(quint32 value);
quint32 valueFromColor(const QColor& color);
