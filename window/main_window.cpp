// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/main_window.h"

#include "core/batch_run.h"

#include "core/error_report.h"
#include "core/intake.h"
#include "core/path_utils.h"
#include "core/samples.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/step_runner.h"
#include "core/user_prompts.h"
#include "window/appearance.h"
#include "window/file_list.h"
#include "window/list_drop.h"
#include "window/list_interactions.h"
#include "window/text_progress_bar.h"

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace tessaline {

namespace {

constexpr int kTwips = FileList::kTwipsPerPixel;

QRect twipsRect(int left, int top, int width, int height)
{
    return { left / kTwips, top / kTwips, width / kTwips, height / kTwips };
}

QFont arialBold(double points)
{
    QFont font(u"Arial"_s);
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Option buttons of one group never let the chosen one be deselected directly; a stored
// "False" for both must still show neither chosen.
void selectOption(QRadioButton &option, bool selected)
{
    if (selected) {
        option.setChecked(true);
        return;
    }
    option.setAutoExclusive(false);
    option.setChecked(false);
    option.setAutoExclusive(true);
}

void paintWhite(QWidget &widget)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

} // namespace

bool MainWindow::SaveOptionControls::option1() const
{
    return m_window.m_option1->isChecked();
}

bool MainWindow::SaveOptionControls::option2() const
{
    return m_window.m_option2->isChecked();
}

QString MainWindow::SaveOptionControls::folderText() const
{
    return m_window.m_text1->text();
}

void MainWindow::SaveOptionControls::setFolderText(const QString &text)
{
    m_window.m_text1->setText(text);
}

void MainWindow::SaveOptionControls::setFolderBoxEnabled(bool enabled)
{
    m_window.m_frame3->setEnabled(enabled);
}

MainWindow::LongCommand::LongCommand(MainWindow &window) : m_window(window)
{
    ++m_window.m_longCommands;
}

MainWindow::LongCommand::~LongCommand()
{
    --m_window.m_longCommands;
}

MainWindow::MainWindow(MainWindowDeps deps)
    : QWidget(nullptr,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_deps(std::move(deps))
    , m_context { m_deps.settings, m_deps.prompts, m_pointer, m_deps.platform, m_deps.programFolder,
        kProductName }
{
    if (!m_deps.endProgram) {
        m_deps.endProgram = [] {
            std::fflush(nullptr);
            std::_Exit(0);
        };
    }
    setObjectName(u"Form1"_s);
    buildControls();
    wireCommands();
}

MainWindow::~MainWindow() = default;

QPushButton &MainWindow::pushButton(int number) const
{
    Q_ASSERT(number >= 1 && number <= 6);
    return *m_pushButtons[number];
}

void MainWindow::buildControls()
{
    setFixedSize(8040 / kTwips, 6690 / kTwips);
    setFont(arialBold(9));
    paintWhite(*this);

    m_listView1 = new FileList(this);
    m_listView1->setObjectName(u"ListView1"_s);
    m_listView1->setGeometry(twipsRect(120, 120, 7800, 2535));
    m_listView1->setToolTip(
        u"Drag and drop files here. Double-click item to remove it. Move | line to right and "
        "out of window to reveal full names."_s);

    m_progressBar1 = new TextProgressBar(this);
    m_progressBar1->setObjectName(u"ProgressBar1"_s);
    m_progressBar1->setGeometry(twipsRect(120, 6170, 7800, 405));
    m_progressBar1->setValue(0.0);
    m_progressBar1->setText(u"Progress Bar"_s);

    struct ButtonDesign {
        int number;
        QRect geometry;
        QString caption;
    };
    const ButtonDesign buttons[] = {
        { 1, twipsRect(120, 2745, 3840, 405), u"Add Docx File(s)"_s },
        { 4, twipsRect(4080, 2745, 3840, 405), u"Add All Docx Files In Folder"_s },
        { 2, twipsRect(120, 5650, 7800, 405), u"Start Saving As PDF"_s },
        { 3, twipsRect(120, 3255, 3840, 405), u"Clear List"_s },
        { 5, twipsRect(4080, 3255, 3840, 405), u"Load Sample/Example Files"_s },
    };
    for (const ButtonDesign &design : buttons) {
        auto *button = new QPushButton(design.caption, this);
        button->setObjectName(u"PushButton"_s + QString::number(design.number));
        button->setGeometry(design.geometry);
        m_pushButtons[design.number] = button;
    }

    m_frame1 = new QGroupBox(u"Save Option"_s, this);
    m_frame1->setObjectName(u"Frame1"_s);
    m_frame1->setGeometry(twipsRect(120, 3720, 7800, 1815));
    paintWhite(*m_frame1);

    m_frame3 = new QGroupBox(m_frame1);
    m_frame3->setObjectName(u"Frame3"_s);
    m_frame3->setGeometry(twipsRect(480, 510, 6840, 810));
    paintWhite(*m_frame3);

    m_text1 = new QLineEdit(m_frame3);
    m_text1->setObjectName(u"Text1"_s);
    m_text1->setGeometry(twipsRect(240, 300, 5670, 345));

    auto *browse = new QPushButton(u"..."_s, m_frame3);
    browse->setObjectName(u"PushButton6"_s);
    browse->setGeometry(twipsRect(6000, 300, 600, 345));
    m_pushButtons[6] = browse;

    m_option1 = new QRadioButton(u"Save results to this folder:"_s, m_frame1);
    m_option1->setObjectName(u"Option1"_s);
    m_option1->setGeometry(twipsRect(240, 300, 3615, 255));
    m_option1->setChecked(true);
    paintWhite(*m_option1);

    m_option2 = new QRadioButton(u"Save results in folder of original file"_s, m_frame1);
    m_option2->setObjectName(u"Option2"_s);
    m_option2->setGeometry(twipsRect(240, 1410, 3615, 255));
    paintWhite(*m_option2);

    for (int number = 1; number <= 6; ++number) {
        m_pushButtons[number]->setFont(arialBold(11.25));
        QPalette palette = m_pushButtons[number]->palette();
        palette.setColor(QPalette::Button, Qt::white);
        m_pushButtons[number]->setPalette(palette);
    }

    // Tab order as designed; the bar and the frames take no focus.
    QWidget *const order[] = { m_listView1, m_pushButtons[1], m_pushButtons[4], m_pushButtons[2],
        m_pushButtons[3], m_pushButtons[5], m_text1, m_pushButtons[6], m_option1, m_option2 };
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);

    m_pointerRules = new PointerRules(*this, m_pointer);
    for (int number = 1; number <= 6; ++number)
        m_pointerRules->watchForCustom(m_pushButtons[number]);
    m_pointerRules->watchForDefault(m_frame1);
    m_pointerRules->watchForDefault(m_frame3);
}

void MainWindow::wireCommands()
{
    m_outputOption = std::make_unique<OutputOption>(m_context, m_outputControls);
    connect(m_option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_outputOption->Option_Click();
    });
    connect(m_option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_outputOption->Option_Click();
    });
    connect(m_text1, &QLineEdit::textChanged, this, [this] { m_outputOption->Text1_Change(); });

    m_intake = std::make_unique<Intake>(m_context, *m_listView1, [this](const std::function<void()> &work) {
        const LongCommand running(*this);
        work();
    });
    m_listDrop = new ListDropTarget(*m_intake, *m_listView1);
    connect(m_pushButtons[1], &QPushButton::clicked, this, [this] { m_intake->PushButton1_Click(); });
    connect(m_pushButtons[4], &QPushButton::clicked, this, [this] { m_intake->PushButton4_Click(); });
    connect(m_pushButtons[6], &QPushButton::clicked, this, [this] { m_outputOption->PushButton6_Click(); });

    m_batchRun = std::make_unique<BatchRun>(
        m_context, BatchRun::Controls { *m_listView1, *m_progressBar1, m_outputControls });
    connect(m_pushButtons[2], &QPushButton::clicked, this, [this] {
        const LongCommand running(*this);
        m_batchRun->PushButton2_Click();
    });

    connect(m_listView1->model(), &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) {
            if (m_deps.listGetsDocuments && last - first + 1 == m_listView1->count())
                m_deps.listGetsDocuments();
        });

    m_listInteractions = new ListInteractions(m_context, *m_listView1);
    // Watched after the list's interactions so that the pointer reset runs before a move step.
    m_pointerRules->watchForDefault(m_listView1->viewport());
    connect(
        m_pushButtons[3], &QPushButton::clicked, this, [this] { m_listInteractions->PushButton3_Click(); });
    connect(m_pushButtons[5], &QPushButton::clicked, this, [this] {
        const LongCommand running(*this);
        PushButton5_Click(m_context, *m_listView1);
    });
}

void MainWindow::openWith(const QStringList &paths)
{
    m_intake->openWith(paths);
}

void MainWindow::Form_Load()
{
    GuardedProcedure procedure(m_context.prompts, u"in Halvorine2021/08/31.Form1.Form_Load "_s);
    const QString handPointer = QDir(m_context.programFolder).filePath(kHandPointerFile);
    procedure.run({
        { 100, [&] { ApplySkin(*this, m_context.programFolder); } },
        { 102,
            [&] {
                setWindowTitle(kProductName);
                setWindowIcon(QIcon(u":/tessaline/tessaline.png"_s));
                m_context.applicationTitle = SetApplicationTitle(kProductName);
            } },
        { 104, [&] { return PathExists(handPointer) ? StepOutcome::next() : StepOutcome::goTo(108); } },
        { 106, [&] { m_pointerRules->setCustomCursor(loadPointerImage(handPointer)); } },
        { 108, [&] { OpenWebSiteAtRandom(m_context.prompts, m_deps.random); } },
        { 110,
            [&] {
                if (m_context.settings.GetSetting(SettingKey::Snapshot, QString()).isEmpty())
                    RecordSampleFiles(m_context);
            } },
        { 132, [&] { m_listView1->addColumnHeader(u" Word File(s)"_s); } },
        { 134, [&] { m_listView1->setColumnWidthTwips(1, 7000); } },
        { 136,
            [&] {
                const QString desktop = DesktopFolder(m_deps.desktopLocation());
                m_text1->setText(m_context.settings.GetSetting(SettingKey::Text1, desktop));
            } },
        { 138,
            [&] {
                selectOption(
                    *m_option1, textToBoolean(m_context.settings.GetSetting(SettingKey::Option1, u"1"_s)));
            } },
        { 140,
            [&] {
                selectOption(
                    *m_option2, textToBoolean(m_context.settings.GetSetting(SettingKey::Option2, u"0"_s)));
            } },
        { 142, [&] { return m_option1->isChecked() ? StepOutcome::next() : StepOutcome::goTo(146); } },
        { 144,
            [&] {
                m_frame3->setEnabled(true);
                return StepOutcome::end();
            } },
        { 146, [&] { m_frame3->setEnabled(false); } },
    });
    if (QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_longCommands > 0)
        m_deps.endProgram();
    event->accept();
}

} // namespace tessaline
