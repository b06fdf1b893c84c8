/*
 * Runs the main window: builds its controls, joins their signals to handlers and keeps Data, the
 * jobs and settings in memory, in step with what is shown. Start fills Data from the files
 * whenever the program shows the window; Anpassung puts the selected job into the editor, and the
 * change handlers carry edits straight back into Data and set JobsModified, so a save only writes
 * Data out. Line i of the list and Data.Jobs[i] are the same job, so adding, deleting and swapping
 * must treat both alike. The engine is made at the first run, and closing during a run is put off
 * until it ends.
 */
#include "ui/Backup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include "engine/BackupEngine.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/qt/HandlerGuard.h"
#include "ui/Autostart.h"
#include "ui/ByteLimit.h"
#include "ui/Help.h"
#include "ui/Info.h"
#include "ui/Kopieren.h"
#include "ui/ProgramPicture.h"
#include "ui/Suche.h"

namespace vu {

TForm_Backup* Form_Backup = nullptr;

namespace {

QString toDisplay(std::string_view stored) { return QString::fromStdString(displayText(stored)); }

// Stores an edit's text into a field as the bytes it stands for: an edit
// loaded from a job or given a directory by the chooser keeps the bytes of
// what it shows, so that a name written in another code page, or one that is
// no valid UTF-8, survives being shown.
template <std::size_t N>
void storeText(ShortString<N>& field, const QLineEdit& edit) {
    const std::string bytes = editBytes(edit);
    // Showing a job sends the edits' contents back here through the change handlers. Comparing
    // first leaves the field untouched when it already holds these bytes.
    if (field.view() != bytes) field.assign(bytes);
}

QFont headingFont() {
    QFont font(QStringLiteral("Arial"), 14);
    return font;
}

void paintText(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // A label draws its text with WindowText and a line edit with Text; setting both roles lets
    // one function colour either.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// StrToInt into a 16-bit field: a text that is no integer, or one out of range.
uint16_t parseWarnSize(const QString& text) {
    const std::string digits = text.toStdString();
    long long value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars accepts no leading blank or plus sign and stops at the first character it cannot
    // use, so "12a" leaves ptr before the end and is no integer. "70000" and "-1" are read
    // completely and fail the range check instead.
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    // A number too long even for long long still leaves ptr at the end, so it passes this test and
    // is reported below as out of range rather than as no integer.
    if (digits.empty() || ec == std::errc::invalid_argument || ptr != end) throw EConvertError(digits);
    if (ec == std::errc::result_out_of_range || value < 0 || value > std::numeric_limits<uint16_t>::max())
        throw ERangeError();
    return static_cast<uint16_t>(value);
}

}  // namespace

TForm_Backup::TForm_Backup(ProgramServices& services, QWidget* parent) : QMainWindow(parent), services_(services) {
    Form_Backup = this;
    setWindowTitle(QStringLiteral("Datensicherung"));
    // Minimise and system menu only: the window has no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    createControls();
    // Connected only once the controls have their first values; otherwise setting those values
    // would already run the handlers.
    connectHandlers();
    FormCreate();
}

TForm_Backup::~TForm_Backup() {
    // The engine dies with this window, so the progress window has to give up its pointer to it
    // first. The progress window may itself be gone already.
    if (Form_Kopieren) Form_Kopieren->setEngine(nullptr);
    // Only the window that the global names may clear it, so destroying another one does not make
    // it null.
    if (Form_Backup == this) Form_Backup = nullptr;
}

// Places the controls at fixed pixel positions inside one client widget. Qt's parent relation owns
// them, so the member pointers are never deleted by hand. Edits and boxes get starting values here
// that Start and Anpassung later replace.
void TForm_Backup::createControls() {
    auto* client = new QWidget(this);
    setCentralWidget(client);
    resize(765, 427);

    const QColor blue(0, 0, 255);
    const QColor green(0, 128, 0);

    auto heading = [&](const char* text, int x, int y) {
        auto* label = new QLabel(QString::fromUtf8(text), client);
        label->setFont(headingFont());
        paintText(label, blue);
        label->move(x, y);
        label->adjustSize();
        return label;
    };
    auto button = [&](const char* text, const char* hint, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromUtf8(text), client);
        if (*hint) b->setToolTip(QString::fromUtf8(hint));
        b->setGeometry(x, y, w, h);
        return b;
    };
    auto checkBox = [&](const char* text, const char* hint, int x, int y, int w) {
        auto* c = new QCheckBox(QString::fromUtf8(text), client);
        c->setToolTip(QString::fromUtf8(hint));
        c->setGeometry(x, y, w, 19);
        return c;
    };
    auto edit = [&](const char* text, const char* hint, int x, int y, int w, int h, int maxBytes) {
        auto* e = new QLineEdit(QString::fromUtf8(text), client);
        e->setToolTip(QString::fromUtf8(hint));
        e->setGeometry(x, y, w, h);
        // The user enters at most this many bytes; text set by the program
        // (the directory chooser's) is shown whole and cut only when stored.
        if (maxBytes > 0) limitToBytes(*e, maxBytes);
        return e;
    };

    // Left column: the job list and what acts on it.
    Label1 = heading("Geplante Revivudezen", 8, 6);
    CheckListBox1 = new TCheckListBox(client);
    CheckListBox1->setToolTip(QStringLiteral("Liste der geplanten Revivudezen"));
    CheckListBox1->setGeometry(8, 34, 233, 241);
    // Stands in the list only until Start clears it and adds the lines of the job file.
    CheckListBox1->addLine(QStringLiteral("Revivudez 1"), false);
    Button4 = button("&Neue Position", "Neue Backup-Aktion in die Liste aufnehmen", 8, 283, 113, 25);
    Button3 = button("Position &löschen", "Aktuelle Listenposition löschen", 128, 283, 113, 25);
    BitBtn5 = button("     &Ausführen", "Backup ausführen", 8, 318, 233, 41);
    BitBtn5->setFont(QFont(QStringLiteral("MS Sans Serif"), 12));
    BitBtn5->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    BitBtn5->setIconSize(QSize(20, 20));
    Image1 = new QLabel(client);
    Image1->setGeometry(8, 380, 32, 32);
    Image1->setPixmap(programIcon().pixmap(QSize(32, 32), devicePixelRatioF()));
    CheckBox5 = checkBox("Autostart nach Programmstart", "Startet Backups automatisch nach dem Programmstart", 48,
                         388, 193);

    // The editor of the selected job, framed, with the command column at its right edge.
    Bevel1 = new QFrame(client);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->setGeometry(250, 8, 507, 364);
    // The frame is a sibling of the controls within it, not their parent, so it goes to the bottom
    // of the stack, where it can neither cover them nor take their clicks.
    Bevel1->lower();

    // The fields span x 420 to 630. The directory edits are 28 narrower and end at 602, which
    // leaves a gap of 4 before their chooser buttons, 24 wide, at 606 to 630.
    const int labelX = 260, fieldX = 420, fieldW = 210;
    Label6 = heading("Ausgewählt: ", labelX, 18);
    Edit1 = edit("Edit1", "Ausgewählte Backup-Aktion", fieldX, 16, fieldW, 27, 40);
    Edit1->setFont(QFont(QStringLiteral("Arial"), 12));
    paintText(Edit1, green);

    Label2 = heading("Quellverzeichnis:", labelX, 56);
    Edit2 = edit("C:\\", "Backup-Quellverzeichnis", fieldX, 57, fieldW - 28, 22, 100);
    BitBtn1 = button("", "Quellverzeichnis wählen", fieldX + fieldW - 24, 56, 24, 24);
    CheckBox1 = checkBox("mit Unterverzeichnissen", "Quellverzeichnis incl. alle Unterverzeichnisse", fieldX, 83,
                         fieldW);

    Label10 = heading("Dateitypen:", labelX, 108);
    Edit7 = edit("Edit7", "Diese Datei-Typen werden gesichert!", fieldX, 109, fieldW, 22, 100);
    StaticText1 = new QLabel(QStringLiteral("Semikolon ( ; ) als Trennung, keine Leerzeichen zulässig !"), client);
    StaticText1->setGeometry(labelX, 134, fieldX + fieldW - labelX, 16);
    StaticText1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Label3 = heading("Zielverzeichnis:", labelX, 156);
    Edit3 = edit("C:\\ZQ_BACKUP", "Backup-Zielverzeichnis", fieldX, 157, fieldW - 28, 22, 100);
    BitBtn2 = button("", "Zielverzeichnis wählen", fieldX + fieldW - 24, 156, 24, 24);
    const QIcon question = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    for (QPushButton* b : {BitBtn1, BitBtn2}) {
        b->setIcon(question);
        b->setIconSize(QSize(16, 16));
    }

    Label5 = heading("Bedingungen:", labelX, 192);
    RadioGroup1 = new TRadioGroup(QStringLiteral("Datei-Auswahl:"),
                                  {QStringLiteral("Alle Dateien"), QStringLiteral("Archivbit (geänderte Dateien)"),
                                   QStringLiteral("Datum (neuere Dateien)"), QStringLiteral("Größe (größere Dateien)")},
                                  client);
    RadioGroup1->setToolTip(QStringLiteral("Backup-Bedingungen"));
    RadioGroup1->setGeometry(labelX, 220, 196, 112);
    RadioGroup1->setItemIndex(1);

    Label8 = heading("Ablauf:", 468, 192);
    RadioGroup2 = new TRadioGroup(QStringLiteral("Gewünschte Aktion:"),
                                  {QStringLiteral("Automatisch ersetzen"), QStringLiteral("Einzeln nachfragen")}, client);
    RadioGroup2->setToolTip(QStringLiteral("Zieldateien automatisch ersetzen oder nachfragen?"));
    RadioGroup2->setGeometry(468, 220, 162, 72);
    RadioGroup2->setItemIndex(0);
    CheckBox2 = checkBox("Archivbit löschen", "Archivbit bei den Quelldateien löschen?", 476, 306, 154);
    CheckBox2->setChecked(true);

    Button1 = button("&Speichern", "Änderungen speichern", 648, 16, 97, 25);
    Button2 = button("&Programminfo", "Programminfo", 648, 48, 97, 25);
    Button5 = button("&Hilfe", "", 648, 80, 97, 25);
    BitBtn3 = button("&Beenden", "Programm beenden", 648, 300, 97, 57);
    BitBtn3->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    // Bottom row: the protocol settings.
    CheckBox3 = checkBox("Protokoll erstellen", "Erstellt Revivudezsprotokoll", 260, 388, 140);
    CheckBox4 = checkBox("Protokoll ersetzen", "Bei jedem Backup wird das alte Protokoll ersetzt", 404, 388, 140);
    Label9 = new QLabel(QStringLiteral("Warnung bei KB:"), client);
    Label9->setGeometry(560, 388, 96, 19);
    // A limit of 0 installs no byte limit; the field is read-only, so nothing is typed into it.
    Edit6 = edit("100", "Warnung bei Protokollgröße", 660, 387, 56, 21, 0);
    Edit6->setReadOnly(true);
    UpDown1 = new TUpDown(Edit6, 100, 10000, 100, client);
    UpDown1->setGeometry(716, 387, 17, 21);

    // Ticks once a second, but is not started here: Start starts or stops it according to the
    // AutoStart setting.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);

    QWidget* order[] = {CheckListBox1, Button4, Button3, BitBtn5, CheckBox5, Edit1,     Edit2,     BitBtn1,
                        CheckBox1,     Edit7,   Edit3,   BitBtn2, RadioGroup1, RadioGroup2, CheckBox2, Button1,
                        Button2,       Button5, BitBtn3, CheckBox3, CheckBox4, Edit6};
    // Each call links one control to its successor, so 22 controls need 21 calls, and the loop
    // stops at the last but one. A control added to the window needs its place in this array too.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    for (QPushButton* b : {Button4, Button3, BitBtn5, BitBtn1, BitBtn2, Button1, Button2, Button5, BitBtn3})
        b->setAutoDefault(false);
}

void TForm_Backup::connectHandlers() {
    // Every handler is the outermost frame of its event: an error ends it and
    // is reported there.
    auto on = [this](auto* sender, auto signal, void (TForm_Backup::*handler)()) {
        // The lambda takes no arguments, so signals with a text or a state fit as well; the
        // handlers read the control itself. With this window as context, the connections end when
        // it is destroyed.
        connect(sender, signal, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    on(CheckListBox1, &TCheckListBox::selectionChangedByUser, &TForm_Backup::Anpassung);
    on(CheckListBox1, &TCheckListBox::tickToggledByUser, &TForm_Backup::CheckListBox1ClickCheck);
    // Connected apart from the others because Reihenfolge needs the mouse button and the modifier
    // keys.
    connect(CheckListBox1, &TCheckListBox::mouseDown, this, [this](Qt::MouseButton b, Qt::KeyboardModifiers m) {
        guarded([&] { Reihenfolge(b, m); });
    });
    // textChanged, and toggled further down, are also emitted when the program changes a control.
    // Start and Anpassung therefore run these handlers too and have to put JobsModified right
    // afterwards.
    on(Edit1, &QLineEdit::textChanged, &TForm_Backup::Edit1Change);
    on(Edit2, &QLineEdit::textChanged, &TForm_Backup::Edit2Change);
    on(Edit3, &QLineEdit::textChanged, &TForm_Backup::Edit3Change);
    on(Edit7, &QLineEdit::textChanged, &TForm_Backup::Edit7Change);
    on(Edit6, &QLineEdit::textChanged, &TForm_Backup::Edit6Change);
    on(CheckBox1, &QCheckBox::toggled, &TForm_Backup::CheckBox1Click);
    on(CheckBox2, &QCheckBox::toggled, &TForm_Backup::CheckBox2Click);
    on(CheckBox3, &QCheckBox::toggled, &TForm_Backup::CheckBox3Click);
    on(CheckBox4, &QCheckBox::toggled, &TForm_Backup::CheckBox4Click);
    on(CheckBox5, &QCheckBox::toggled, &TForm_Backup::CheckBox5Click);
    on(RadioGroup1, &TRadioGroup::optionChosen, &TForm_Backup::RadioGroup1Click);
    on(RadioGroup2, &TRadioGroup::optionChosen, &TForm_Backup::RadioGroup2Click);
    on(Button4, &QPushButton::clicked, &TForm_Backup::Button4Click);
    on(Button3, &QPushButton::clicked, &TForm_Backup::Button3Click);
    on(Button1, &QPushButton::clicked, &TForm_Backup::Button1Click);
    on(BitBtn3, &QPushButton::clicked, &TForm_Backup::BitBtn3Click);
    on(BitBtn5, &QPushButton::clicked, &TForm_Backup::BitBtn5Click);
    on(BitBtn1, &QPushButton::clicked, &TForm_Backup::BitBtn1Click);
    on(BitBtn2, &QPushButton::clicked, &TForm_Backup::BitBtn2Click);
    on(Button2, &QPushButton::clicked, &TForm_Backup::Button2Click);
    on(Button5, &QPushButton::clicked, &TForm_Backup::Button5Click);
    on(Timer1, &QTimer::timeout, &TForm_Backup::Timer1Timer);
}

// Makes the engine at the first run and keeps it for later ones. Form_Kopieren must exist by then,
// since it is dereferenced here, and DataDir must have its value, which FormCreate gives it.
BackupEngine& TForm_Backup::engine() {
    if (!engine_) {
        engine_ = std::make_unique<BackupEngine>(services_.fs, services_.clock, *Form_Kopieren,
                                                 services_.dateTimeFormat, DataDir);
        // Only lent: the destructor of this window takes the pointer back.
        Form_Kopieren->setEngine(engine_.get());
    }
    return *engine_;
}

// Asks without creating an engine; before the first run there is none, and the answer is false.
bool TForm_Backup::runInProgress() const { return engine_ && engine_->runInProgress(); }

// Gives null when no line is selected or the line has no job behind it, so callers have to check.
// The index is compared with both JobCount and the vector's size because the two are separate
// values. The pointer holds only until a job is added or removed.
TBackupJob* TForm_Backup::selectedJob() {
    const int s = CheckListBox1->selectedIndex();
    if (s < 0 || s >= Data.JobCount || static_cast<std::size_t>(s) >= Data.Jobs.size()) return nullptr;
    return &Data.Jobs[static_cast<std::size_t>(s)];
}

// Applies store to the selected job and marks the data as changed. Without a selected job store is
// not called and JobsModified keeps its value.
template <class Store>
void TForm_Backup::storeField(Store&& store) {
    TBackupJob* job = selectedJob();
    if (!job) return;
    store(*job);
    JobsModified = true;
}

void TForm_Backup::showMessage(const std::string& text, DialogType type, unsigned buttons) {
    services_.dialogs.showMessage({.text = text, .type = type, .buttons = buttons, .topic = DialogTopic::General,
                                   .subject = {}});
}

// --- Start-up, saving, quitting -------------------------------------------------

void TForm_Backup::FormCreate() {
    // Fixed once, when the window is made; a later change of the current directory does not move
    // the data files.
    DataDir = services_.fs.currentDirectory();
    // With '/' as the separator, "/data/" becomes "/data", and the root "/" becomes an empty
    // string.
    if (!DataDir.empty() && DataDir.back() == kPathSeparator) DataDir.pop_back();
}

// Runs at each showing by the program, so also when the countdown brings the hidden window back
// after a stop or a failed run, and not just at program start.
void TForm_Backup::Start() {
    if (Form_V_Suche) Form_V_Suche->selectRootDrive();
    CheckListBox1->clearLines();
    // The defaults go in before the file is read, so that a setting which the reading leaves alone
    // still has a defined value.
    setDefaultSettings(Data.Settings);
    readSettingsFile(services_.fs, DataDir, Data);
    // Setting these controls runs their handlers, which write the same values back into
    // Data.Settings and raise JobsModified; the flag is cleared further down.
    CheckBox3->setChecked(Data.Settings.WriteProtocol != 0);
    CheckBox4->setChecked(Data.Settings.ReplaceProtocol != 0);
    CheckBox5->setChecked(Data.Settings.AutoStart != 0);
    Edit6->setText(QString::number(Data.Settings.WarnSizeKB()));
    // A failed read is remembered, so that the next save asks before it replaces the file, and
    // then passed on to showEvent, which reports it. The rest of this method is skipped in that
    // case.
    try {
        readJobFile(services_.fs, DataDir, Data, [this](const std::string& name, bool ticked) {
            CheckListBox1->addLine(toDisplay(name), ticked);
        });
    } catch (...) {
        jobFileUnread_ = true;
        throw;
    }
    jobFileUnread_ = false;
    // The list must not be empty: Button3Click refuses to delete the last job, and here an empty
    // file gets a new one.
    if (Data.JobCount == 0) Button4Click();
    CheckListBox1->selectByProgram(0);
    Anpassung();
    // Only now, after all the loading and a job perhaps added above, so that none of it counts as
    // a change by the user.
    JobsModified = false;
    if (Data.Settings.AutoStart) Timer1->start();
    else Timer1->stop();
    // countdownTick subtracts one before it shows the number: the first tick shows "10 sek", and
    // the eleventh reaches 0 and starts the run.
    Countdown = 11;
}

void TForm_Backup::Button1Click() { saveCatalogueAsked(); }

bool TForm_Backup::saveCatalogueAsked() {
    // Asked before anything is written: declined, the save does not happen at all.
    if (!mayReplaceUnreadJobFile()) return false;
    // If this throws, the lines below are skipped: no message claims success, and both flags keep
    // their values, so a later attempt asks again. A result of false therefore always means that
    // the user declined.
    saveCatalogue(services_.fs, Data);
    jobFileUnread_ = false;
    showMessage("Revivudezsfile gespeichert !", DialogType::Information, mbOK);
    JobsModified = false;
    return true;
}

// Asks only when the job file could not be read at the last Start and still holds something, since
// Data then lacks what the file contains. Once a save has succeeded the question no longer comes.
bool TForm_Backup::mayReplaceUnreadJobFile() {
    if (!jobFileUnread_) return true;
    const std::optional<FileStatus> status = services_.fs.fileStatus(Data.jobFileName);
    // Nothing there, or a directory, which the save fails to replace anyway:
    // nothing can be lost.
    if (!status || (status->Attr & faDirectory) || status->Size <= 0) return true;
    // One job takes the singular; 0 and 2 alike take the plural.
    const auto jobs = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " Revivudez" : " Revivudezen"); };
    const std::string text =
        "Die Revivudezsfile " + Data.jobFileName + " konnte beim Programmstart nicht gelesen werden.\n" +
        "Sie enthält " + jobs(static_cast<uint64_t>(status->Size) / kJobRecordSize) + " (" +
        std::to_string(status->Size) + " Bytes); Speichern ersetzt sie durch " + jobs(Data.JobCount) + ".\n" + "Was nur in der Datei steht, geht dabei verloren.\n\n" +
        "Revivudezsfile trotzdem überschreiben ?";
    const DialogResult answer = services_.dialogs.showMessage({.text = text,
                                                               .type = DialogType::Warning,
                                                               .buttons = mbYes | mbNo | mbDefaultNo,
                                                               .topic = DialogTopic::General,
                                                               .subject = Data.jobFileName});
    // Any other answer than Yes counts as a refusal.
    return answer == DialogResult::Yes;
}

void TForm_Backup::BitBtn3Click() {
    if (JobsModified) {
        const DialogResult answer = services_.dialogs.showMessage({.text = "Änderungen speichern ?",
                                                                   .type = DialogType::Confirmation,
                                                                   .buttons = mbYes | mbNo,
                                                                   .topic = DialogTopic::General,
                                                                   .subject = {}});
        if (answer == DialogResult::Yes) {
            // A save the user declined keeps the window open, as a failed one does.
            if (!saveCatalogueAsked()) return;
        } else {
            // The changes were given up, so a further press of the button does not ask again
            // unless something new is changed.
            JobsModified = false;
        }
    }
    // Reached only if nothing was left to save, the save succeeded or the user said no; an
    // exception from the save leaves the window open.
    close();
}

void TForm_Backup::BitBtn5Click() {
    // The progress window is not modal: the button can be pressed again from
    // inside the run, where it does nothing.
    if (runInProgress()) return;
    // The error is held back so that a close requested during the run is still carried out; an
    // exception leaving at once would skip it.
    std::exception_ptr error;
    try {
        engine().RunBackup(Data);
    } catch (...) {
        error = std::current_exception();
    }
    if (closeAfterRun_) {
        // The window was closed during the run: the error is told before the
        // program ends.
        if (error) reportHandlerError(error);
        // The run is over by now, so closeEvent accepts this second close, where it had ignored
        // the first.
        close();
        return;
    }
    // Goes to whoever called: the guarded connection for a click on the button, or the countdown,
    // which catches it and brings the window back.
    if (error) std::rethrow_exception(error);
}

void TForm_Backup::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window restored from the task bar is shown by the system, not anew.
    if (event->spontaneous()) return;
    // Qt does not support exceptions that leave an event handler, so the error is caught here and
    // its report is put off.
    try {
        Start();
    } catch (...) {
        // The window opens all the same; the report comes over it once it is
        // on the screen.
        QTimer::singleShot(0, this, [error = std::current_exception()] { reportHandlerError(error); });
    }
}

void TForm_Backup::closeEvent(QCloseEvent* event) {
    if (runInProgress()) {
        // Closing during a run is a confirmed cancel; the program ends when the
        // run has written its closing lines and its protocol block.
        engine_->state().BackupRunning = false;
        // BitBtn5Click, still waiting in RunBackup further up the call stack, finds this flag when
        // the run returns and closes the window then.
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    // The window object can be shown again after a close, and its next run must not close it by
    // itself.
    closeAfterRun_ = false;
    QMainWindow::closeEvent(event);
}

// --- Showing and editing the selected job ---------------------------------------

void TForm_Backup::Anpassung() {
    // Filling the editor raises JobsModified through the handlers although the job stays the same.
    // The old value is kept so that merely selecting another line is no change, while edits made
    // earlier still count.
    const bool wasModified = JobsModified;
    const TBackupJob* job = selectedJob();
    if (!job) return;
    // Copied first: each control set below stores into the job through its handler.
    const TBackupJob shown = *job;
    setEditBytes(*Edit1, shown.Name.view());
    setEditBytes(*Edit2, shown.SourceDir.view());
    setEditBytes(*Edit7, shown.FileTypes.view());
    setEditBytes(*Edit3, shown.TargetDir.view());
    // A byte from the file beyond the last option, say 200, is shown as selLarger instead of
    // giving the group an index it does not have.
    RadioGroup1->setItemIndex(std::min<int>(shown.Selection, selLarger));
    // The stored flag and the option index run opposite ways: 1 selects option 0, and 0 selects
    // option 1.
    RadioGroup2->setItemIndex(shown.ReplaceAutomatically ? 0 : 1);
    CheckBox1->setChecked(shown.IncludeSubdirs != 0);
    CheckBox2->setChecked(shown.ClearArchiveBit != 0);
    if (!wasModified) JobsModified = false;
}

// Does not use storeField, because the job's line in the list has to follow the name as it is
// typed.
void TForm_Backup::Edit1Change() {
    TBackupJob* job = selectedJob();
    if (!job) return;
    storeText(job->Name, *Edit1);
    CheckListBox1->setLineText(CheckListBox1->selectedIndex(), Edit1->text());
    JobsModified = true;
}

void TForm_Backup::Edit2Change() { storeField([this](TBackupJob& job) { storeText(job.SourceDir, *Edit2); }); }

void TForm_Backup::Edit3Change() { storeField([this](TBackupJob& job) { storeText(job.TargetDir, *Edit3); }); }

void TForm_Backup::Edit7Change() { storeField([this](TBackupJob& job) { storeText(job.FileTypes, *Edit7); }); }

void TForm_Backup::RadioGroup1Click() {
    TBackupJob* job = selectedJob();
    // An index below 0 means that no option is chosen; cast to uint8_t, -1 would be stored as 255.
    if (!job || RadioGroup1->itemIndex() < 0) return;
    job->Selection = static_cast<uint8_t>(RadioGroup1->itemIndex());
    JobsModified = true;
}

void TForm_Backup::RadioGroup2Click() {
    storeField([this](TBackupJob& job) { job.ReplaceAutomatically = RadioGroup2->itemIndex() == 0 ? 1 : 0; });
}

void TForm_Backup::CheckBox1Click() {
    storeField([this](TBackupJob& job) { job.IncludeSubdirs = CheckBox1->isChecked() ? 1 : 0; });
}

void TForm_Backup::CheckBox2Click() {
    storeField([this](TBackupJob& job) { job.ClearArchiveBit = CheckBox2->isChecked() ? 1 : 0; });
}

void TForm_Backup::CheckListBox1ClickCheck() {
    TBackupJob* job = selectedJob();
    if (!job) return;
    // Reads the tick of the selected line, so the line whose box was clicked must be the selected
    // one when the signal arrives.
    job->Active = CheckListBox1->lineTicked(CheckListBox1->selectedIndex()) ? 1 : 0;
    JobsModified = true;
}

// --- Settings ---------------------------------------------------------------------

void TForm_Backup::CheckBox3Click() {
    // The settings belong to the program and not to a job, so no selection is needed. They share
    // JobsModified with the jobs, so that changing only a setting also brings the question about
    // saving at the end.
    Data.Settings.WriteProtocol = CheckBox3->isChecked() ? 1 : 0;
    JobsModified = true;
}

void TForm_Backup::CheckBox4Click() {
    Data.Settings.ReplaceProtocol = CheckBox4->isChecked() ? 1 : 0;
    JobsModified = true;
}

void TForm_Backup::CheckBox5Click() {
    Data.Settings.AutoStart = CheckBox5->isChecked() ? 1 : 0;
    JobsModified = true;
}

void TForm_Backup::Edit6Change() {
    // A text that is no valid number throws here, before the setting or the flag is touched; the
    // guarded connection reports it.
    Data.Settings.setWarnSizeKB(parseWarnSize(Edit6->text()));
    JobsModified = true;
}

// --- Adding, deleting and moving jobs ------------------------------------------------

void TForm_Backup::Button4Click() {
    // The index returned is also the number of the new line: with three jobs in the list, the new
    // one has index 3 and its line is added as the fourth.
    const std::size_t n = appendNewJob(Data, services_.newJob);
    CheckListBox1->addLine(toDisplay(Data.Jobs[n].Name.view()), false);
    CheckListBox1->selectByProgram(static_cast<int>(n));
    Anpassung();
    JobsModified = true;
}

void TForm_Backup::Button3Click() {
    const int s = CheckListBox1->selectedIndex();
    // Checked before the selection, so the user gets this message even if no line is selected.
    if (Data.JobCount == 1) {
        showMessage("Sorry, die Liste darf nicht leer sein!", DialogType::Warning, mbOK);
        return;
    }
    if (s < 0 || s >= Data.JobCount || static_cast<std::size_t>(s) >= Data.Jobs.size()) return;
    Data.Jobs.erase(Data.Jobs.begin() + s);
    Data.JobCount = static_cast<uint16_t>(Data.JobCount - 1);
    // Cuts off entries beyond JobCount too, so that the count and the vector agree after a
    // deletion.
    Data.Jobs.resize(Data.JobCount);
    CheckListBox1->deleteLine(s);
    CheckListBox1->selectByProgram(s > 0 ? s - 1 : 0);
    Anpassung();
}

void TForm_Backup::Reihenfolge(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
    const int n = CheckListBox1->count();
    const int s = CheckListBox1->selectedIndex();
    if (n <= 1 || button != Qt::RightButton) return;
    const int other = (shift & Qt::ShiftModifier) ? s + 1 : s - 1;
    // At the top or bottom, other falls outside the list and nothing is swapped. The size check
    // keeps both indices inside Data.Jobs, whatever number of lines the list has.
    if (s >= 0 && other >= 0 && other < n && std::max(s, other) < static_cast<int>(Data.Jobs.size())) {
        std::swap(Data.Jobs[static_cast<std::size_t>(s)], Data.Jobs[static_cast<std::size_t>(other)]);
        CheckListBox1->exchangeLines(s, other);
    }
    // Runs even if nothing was swapped, so that the editor shows the job selected after the click.
    Anpassung();
}

// Directory chooser, countdown, program information and help.

void TForm_Backup::BitBtn1Click() { chooseDirectory(*Form_V_Suche, *Edit2, *Edit7, services_.dialogs); }

// Both choosers are given the same file types edit, Edit7; only the directory edit differs.
void TForm_Backup::BitBtn2Click() { chooseDirectory(*Form_V_Suche, *Edit3, *Edit7, services_.dialogs); }

void TForm_Backup::Button2Click() { Form_Info->exec(); }

void TForm_Backup::Button5Click() { openHelpTopic(applicationHelp(), DataDir); }

// The tick that reaches zero carries out the whole backup inside this handler. countdownTick stops
// the timer first, so that no further tick comes during the run.
void TForm_Backup::Timer1Timer() { countdownTick(*this); }

}  // namespace vu
