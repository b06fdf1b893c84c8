/*
 * Runs the program's windows inside a temporary directory and lets a test prepare, drive and
 * inspect them. A test writes its job and settings files first and then calls start(), which makes
 * the windows; the list readers and mouse helpers need those windows and must come after it. The
 * current directory and the error report dialog are process-wide, changed by the constructor and
 * put back by the destructor, so two beds must not live at the same time.
 */
#include "WindowTestBed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <cstring>

#include "platform/qt/HandlerGuard.h"
#include "ui/Kopieren.h"

namespace vu::test {

// Returns without sleeping. The picture of the progress window is taken before onWait runs, since
// that callback may change what is shown.
void WatchingClock::sleepFor(std::chrono::milliseconds duration) {
    const QStringList lines = Form_Kopieren ? Form_Kopieren->Memo1->toPlainText().split('\n') : QStringList{};
    waits.push_back({duration, Form_Kopieren && Form_Kopieren->isVisible(), lines.isEmpty() ? QString() : lines.back()});
    if (onWait) onWait();
}

WindowTestBed::WindowTestBed() {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer)) previousDirectory_ = buffer;
    // ADD_FAILURE marks the test as failed and goes on; the ASSERT_ macros return from the
    // function, which does not compile in a constructor.
    if (chdir(tmp.path().c_str()) != 0) ADD_FAILURE() << "chdir " << tmp.path();
    setErrorReportDialog(&script);
}

WindowTestBed::~WindowTestBed() {
    // The windows go first, while the services they refer to and the dialog for error reports
    // still exist.
    windows.reset();
    setErrorReportDialog(nullptr);
    if (!previousDirectory_.empty() && chdir(previousDirectory_.c_str()) != 0) ADD_FAILURE() << "chdir back";
}

TForm_Backup& WindowTestBed::start() {
    windows = std::make_unique<ProgramWindows>(services);
    main().show();
    QCoreApplication::processEvents();  // the report of an error in Start comes once the window is shown
    return main();
}

void WindowTestBed::writeJobs(const std::vector<TBackupJob>& jobs) {
    std::string bytes(jobs.size() * kJobRecordSize, '\0');
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!jobs.empty()) std::memcpy(bytes.data(), jobs.data(), bytes.size());
    writeFile(path(kJobFileName), bytes);
}

void WindowTestBed::writeSettings(const TProgramSettings& settings) {
    writeFile(path(kSettingsFileName), std::string(reinterpret_cast<const char*>(&settings), sizeof settings));
}

std::vector<TBackupJob> WindowTestBed::storedJobs() const {
    const std::string bytes = readFile(path(kJobFileName));
    // The file has no count of its own: the number of jobs follows from its length. The division
    // drops an incomplete record at the end, so two and a half records give two jobs.
    std::vector<TBackupJob> jobs(bytes.size() / kJobRecordSize);
    if (!jobs.empty()) std::memcpy(jobs.data(), bytes.data(), jobs.size() * kJobRecordSize);
    return jobs;
}

std::vector<std::string> WindowTestBed::listNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < windows->main().CheckListBox1->count(); ++i)
        names.push_back(windows->main().CheckListBox1->item(i)->text().toStdString());
    return names;
}

std::vector<bool> WindowTestBed::listTicks() const {
    std::vector<bool> ticks;
    for (int i = 0; i < windows->main().CheckListBox1->count(); ++i)
        ticks.push_back(windows->main().CheckListBox1->lineTicked(i));
    return ticks;
}

std::vector<std::string> WindowTestBed::dialogTexts() const {
    std::vector<std::string> texts;
    for (const DialogCall& call : script.shownDialogs) texts.push_back(call.text);
    return texts;
}

void WindowTestBed::clickLine(int row, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
    TCheckListBox* list = main().CheckListBox1;
    const QRect rect = list->visualItemRect(list->item(row));
    // A quarter of the width right of the centre, about 150 in a row 200 wide, keeps the click on
    // the text and off the tick box.
    QTest::mouseClick(list->viewport(), button, mods, rect.center() + QPoint(rect.width() / 4, 0));
}

void WindowTestBed::doubleClickLine(int row, Qt::MouseButton button) {
    TCheckListBox* list = main().CheckListBox1;
    const QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseDClick(list->viewport(), button, {}, rect.center() + QPoint(rect.width() / 4, 0));
}

void WindowTestBed::clickTickBox(int row) {
    TCheckListBox* list = main().CheckListBox1;
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualItemRect(list->item(row));
    // Without this feature flag the style reserves no place for a tick box and the rectangle asked
    // for below would be empty.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

TProgramSettings defaultSettings() {
    TProgramSettings settings{};
    setDefaultSettings(settings);
    return settings;
}

void atFirstHandlingOfEvents(QObject* context, std::function<void()> action) {
    // A timer of its own: QTimer::singleShot(0, ...) posts the call as an
    // event instead, which any handling of events delivers.
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, context, [timer, action = std::move(action)] {
        // Deleting the timer at once would destroy this lambda while it still runs, so the
        // deletion waits for the event loop.
        timer->deleteLater();
        action();
    });
    timer->start();
}

}  // namespace vu::test
