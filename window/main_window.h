// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/app_context.h"
#include "core/output_option.h"

#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace tessaline {

class BatchRun;
class FileList;
class Intake;
class ListDropTarget;
class ListInteractions;
class PointerRules;
class Settings;
class TextProgressBar;
class UserPrompts;

// What the window takes from outside; tests replace each piece.
struct MainWindowDeps {
    Settings &settings;
    UserPrompts &prompts;
    Platform &platform;
    QString programFolder;
    // A number in [0, 1) for the one-in-a-hundred web site visit.
    std::function<double()> random;
    // The desktop location as the platform reports it ("" when it has none).
    std::function<QString()> desktopLocation;
    // How the program ends when the window closes in the middle of a long command.
    std::function<void()> endProgram;
    // Called when the empty list gets a document: the program starts its warm worker then, so
    // a run finds LibreOffice started.
    std::function<void()> listGetsDocuments;
};

// Form1: the one window. It lays out the controls and wires each event to a command of
// its subsystem; the commands hold the logic.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowDeps deps);
    ~MainWindow() override;

    // The load sequence; runs once before the window is first shown.
    void Form_Load();
    // The files and folders the program was started with, into the list as a drop.
    void openWith(const QStringList &paths);

    AppContext &context() { return m_context; }
    FileList &listView1() const { return *m_listView1; }
    TextProgressBar &progressBar1() const { return *m_progressBar1; }
    QPushButton &pushButton(int number) const;
    QRadioButton &option1() const { return *m_option1; }
    QRadioButton &option2() const { return *m_option2; }
    QLineEdit &text1() const { return *m_text1; }
    QGroupBox &frame1() const { return *m_frame1; }
    QGroupBox &frame3() const { return *m_frame3; }
    PointerRules &pointerRules() const { return *m_pointerRules; }
    // The save option's controls as the commands see them.
    OutputControls &outputControls() { return m_outputControls; }

    // Long commands mark themselves so that closing the window ends the program at once
    // instead of returning into a command whose window is gone.
    class LongCommand {
    public:
        explicit LongCommand(MainWindow &window);
        ~LongCommand();
        LongCommand(const LongCommand &) = delete;
        LongCommand &operator=(const LongCommand &) = delete;

    private:
        MainWindow &m_window;
    };

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    class SaveOptionControls final : public OutputControls {
    public:
        explicit SaveOptionControls(MainWindow &window) : m_window(window) { }
        bool option1() const override;
        bool option2() const override;
        QString folderText() const override;
        void setFolderText(const QString &text) override;
        void setFolderBoxEnabled(bool enabled) override;

    private:
        MainWindow &m_window;
    };

    void buildControls();
    void wireCommands();

    MainWindowDeps m_deps;
    WindowPointer m_pointer;
    AppContext m_context;
    int m_longCommands = 0;

    FileList *m_listView1 = nullptr;
    TextProgressBar *m_progressBar1 = nullptr;
    QPushButton *m_pushButtons[7] = {};
    QGroupBox *m_frame1 = nullptr;
    QGroupBox *m_frame3 = nullptr;
    QLineEdit *m_text1 = nullptr;
    QRadioButton *m_option1 = nullptr;
    QRadioButton *m_option2 = nullptr;
    PointerRules *m_pointerRules = nullptr;
    std::unique_ptr<OutputOption> m_outputOption;
    std::unique_ptr<Intake> m_intake;
    std::unique_ptr<BatchRun> m_batchRun;
    ListInteractions *m_listInteractions = nullptr;
    ListDropTarget *m_listDrop = nullptr;
    SaveOptionControls m_outputControls { *this };
};

} // namespace tessaline
