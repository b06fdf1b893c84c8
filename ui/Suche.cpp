#include "ui/Suche.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>

#include "platform/DirectoryListing.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/MessageDialog.h"
#include "platform/qt/HandlerGuard.h"
#include "ui/ByteLimit.h"
#include "ui/Controls.h"

namespace vu {

std::string ChosenDirectory;
TForm_V_Suche* Form_V_Suche = nullptr;

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kPatternCapacity = 100;
// The indent of a line of the directory list per level below the root.
constexpr int kIndentStep = 8;

// A name or path as the program shows its 8-bit texts: bytes that are no
// valid UTF-8 are read as Windows-1252, so every byte stays readable (and
// none turns into a replacement character that would name nothing).
QString shown(const std::string& bytes) { return QString::fromStdString(displayText(bytes)); }

// The message for a directory that could not be opened.
const char* directoryFailureText(const EInOutError& error) {
    return error.code() == ioAccessDenied ? "Verzeichniszugriff verweigert !" : "Verzeichnis nicht gefunden !";
}

// Draws a line of the directory list indented by its depth. The line's text
// is the directory's name alone, so that typing a name finds its line.
class IndentingDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        indented.rect.setLeft(option.rect.left() + indent(index));
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex& index) { return index.data(kDepthRole).toInt() * kIndentStep; }
};

QString driveText(const Drive& drive) {
    return drive.label.empty() ? shown(drive.root) : shown(drive.root) + QStringLiteral("  [") + shown(drive.label) + ']';
}

QLabel* newHeading(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(16);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x80));
    label->setPalette(palette);
    label->move(left, top);
    label->adjustSize();
    return label;
}

// A directory text ends in the separator only where it is a root.
std::string joinPath(const std::string& directory, const std::string& name) {
    return directory.ends_with(kPathSeparator) ? directory + name : directory + kPathSeparator + name;
}

}  // namespace

TForm_V_Suche::TForm_V_Suche(IMessageDialog* dialogs, QWidget* parent, DriveSource drives)
    : QDialog(parent), dialogs_(dialogs), driveSource_(std::move(drives)) {
    setWindowTitle(QStringLiteral("Verzeichnissuche"));
    setFixedSize(485, 268);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    // The standard font of the program's windows.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setGeometry(16, 8, 225, 22);
    DriveComboBox1->setToolTip(QStringLiteral("Laufwerk wählen"));

    DirectoryListBox1 = new QListWidget(this);
    DirectoryListBox1->setGeometry(16, 40, 225, 97);
    DirectoryListBox1->setToolTip(QStringLiteral("Verzeichnis wählen"));
    DirectoryListBox1->setUniformItemSizes(true);
    DirectoryListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    DirectoryListBox1->setIconSize(QSize(16, 16));
    DirectoryListBox1->setItemDelegate(new IndentingDelegate(DirectoryListBox1));

    FileListBox1 = new QListWidget(this);
    FileListBox1->setGeometry(264, 8, 209, 129);
    FileListBox1->setToolTip(QStringLiteral("Dateien im Verzeichnis"));
    FileListBox1->setUniformItemSizes(true);
    FileListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    FileListBox1->setIconSize(QSize(16, 16));

    Label1 = newHeading(this, QStringLiteral("Verzeichnis: "), 16, 152);
    Edit1 = new QLineEdit(this);
    Edit1->setGeometry(16, 184, 225, 21);
    Edit1->setReadOnly(true);
    Edit1->setToolTip(QStringLiteral("Ausgewähltes Verzeichnis"));

    Label2 = newHeading(this, QStringLiteral("Dateierweiterungen: "), 264, 152);
    Edit2 = new QLineEdit(this);
    Edit2->setGeometry(264, 184, 209, 21);
    Edit2->setToolTip(QStringLiteral("Datei-Typen / Erweiterungen"));
    limitToBytes(*Edit2, kPatternCapacity);

    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("&Übernehmen"), this);
    BitBtn2->setGeometry(16, 224, 97, 33);
    BitBtn2->setToolTip(QStringLiteral("Verzeichnis übernehmen"));
    BitBtn2->setDefault(true);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("S&chließen"), this);
    BitBtn1->setGeometry(384, 224, 89, 33);
    BitBtn1->setToolTip(QStringLiteral("Fenster schließen"));

    // Tab order as the design numbers it, from "S&chließen" on.
    setTabOrder(BitBtn1, DriveComboBox1);
    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, Edit1);
    setTabOrder(Edit1, BitBtn2);
    setTabOrder(BitBtn2, FileListBox1);
    setTabOrder(FileListBox1, Edit2);

    connect(DriveComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (fillingDriveBox_ || index < 0) return;
        drive_ = DriveComboBox1->itemData(index, kPathRole).toByteArray().toStdString();
        Drive_Change();
    });
    // A double-click opens a line; a single click only highlights it. Enter
    // in the list goes on to the default button.
    connect(DirectoryListBox1, &QListWidget::itemDoubleClicked, this, &TForm_V_Suche::openListLine);
    DirectoryListBox1->installEventFilter(this);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm_V_Suche::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_V_Suche::BitBtn1Click);
}

void TForm_V_Suche::refreshDrives() {
    drives_ = driveSource_();
    fillingDriveBox_ = true;
    DriveComboBox1->clear();
    int current = -1;
    for (const Drive& drive : drives_) {
        const auto icon = drive.network ? QStyle::SP_DriveNetIcon : QStyle::SP_DriveHDIcon;
        DriveComboBox1->addItem(style()->standardIcon(icon), driveText(drive), QByteArray::fromStdString(drive.root));
        if (drive.root == drive_) current = DriveComboBox1->count() - 1;
    }
    DriveComboBox1->setCurrentIndex(current);
    fillingDriveBox_ = false;
    if (current < 0) drive_.clear();
}

void TForm_V_Suche::selectRootDrive() {
    // The first start of the main window is when the drive box learns the
    // drives; every start sets it back to the root file system.
    refreshDrives();
    setDrive(systemDriveRoot());
}

void TForm_V_Suche::setDrive(const std::string& root) {
    if (root == drive_) return;
    if (drives_.empty()) refreshDrives();
    const int index = DriveComboBox1->findData(QByteArray::fromStdString(root), kPathRole);
    if (index < 0) return;
    DriveComboBox1->setCurrentIndex(index);
}

void TForm_V_Suche::setDriveOfPath(const std::string& path) {
    refreshDrives();
    setDrive(driveOfPath(drives_, path.empty() ? systemDriveRoot() : path));
}

void TForm_V_Suche::setDirectory(const std::string& text) {
    if (text.empty()) return;
    if (!directory_.empty() && absoluteDirectoryText(text, directory_) == directory_) return;
    directory_ = enterDirectory(text);
    showDriveOfDirectory();
    showDirectory();
    Verz_Change();
}

void TForm_V_Suche::showDriveOfDirectory() {
    // A directory list can lead onto another file system, which a drive
    // letter never does: the box follows, so that it shows the drive of the
    // open directory as it would on Windows.
    const std::string root = driveOfPath(drives_, directory_);
    const int index = DriveComboBox1->findData(QByteArray::fromStdString(root), kPathRole);
    if (index < 0 || root == drive_) return;
    fillingDriveBox_ = true;
    DriveComboBox1->setCurrentIndex(index);
    fillingDriveBox_ = false;
    drive_ = root;
}

void TForm_V_Suche::showDirectory() {
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // Each line gets its path before it joins the list: a change to a line
    // in the list lays the whole list out again, which on ten thousand
    // lines would cost ten thousand layouts.
    const auto addLine = [this](const QIcon& icon, int depth, const std::string& name, const std::string& path) {
        auto* line = new QListWidgetItem(icon, shown(name));
        // The path as the system gave its bytes, which a name that is no
        // valid UTF-8 would not survive as a text.
        line->setData(kPathRole, QByteArray::fromStdString(path));
        line->setData(kDepthRole, depth);
        DirectoryListBox1->addItem(line);
        return line;
    };

    DirectoryListBox1->setUpdatesEnabled(false);
    DirectoryListBox1->clear();
    std::string path = rootOfDirectory(directory_);
    QListWidgetItem* openLine = addLine(openIcon, 0, path, path);
    int depth = 0;
    for (const std::string& part : directoryComponents(directory_)) {
        path = joinPath(path, part);
        openLine = addLine(openIcon, ++depth, part, path);
    }
    ++depth;
    const DirectoryListing listing = listDirectory(directory_);
    for (const std::string& name : listing.subdirectories)
        addLine(closedIcon, depth, name, joinPath(directory_, name));
    DirectoryListBox1->setCurrentItem(openLine);
    DirectoryListBox1->scrollToItem(openLine);
    DirectoryListBox1->setUpdatesEnabled(true);

    // The file list is only for looking at.
    FileListBox1->setUpdatesEnabled(false);
    FileListBox1->clear();
    const QIcon fileIcon = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::string& name : listing.files) FileListBox1->addItem(new QListWidgetItem(fileIcon, shown(name)));
    FileListBox1->setUpdatesEnabled(true);
}

bool TForm_V_Suche::eventFilter(QObject* watched, QEvent* event) {
    // The space bar opens the highlighted line, so that the list can be
    // walked without a mouse; Enter stays with the default button.
    if (watched == DirectoryListBox1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        openListLine(DirectoryListBox1->currentItem());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_V_Suche::openListLine(QListWidgetItem* item) {
    if (!item) return;
    const std::string target = item->data(kPathRole).toByteArray().toStdString();
    try {
        setDirectory(target);
    } catch (const EInOutError& error) {
        // The directory went since the list was made, or may not be entered.
        showErrorMessage(directoryFailureText(error));
    }
}

void TForm_V_Suche::Drive_Change() {
    const std::string previous = driveOfPath(drives_, directory_);
    try {
        setDirectory(drive_);
    } catch (const EInOutError&) {
        showErrorMessage("Laufwerkzugriff nicht möglich !");
        // Back to the drive of the open directory, whose root that opens.
        setDrive(previous);
    }
}

void TForm_V_Suche::Verz_Change() { setEditText(*Edit1, shown(directory_)); }

void TForm_V_Suche::BitBtn2Click() {
    ChosenDirectory = directory_;
    done(kChooserTaken);
}

void TForm_V_Suche::BitBtn1Click() { reject(); }

void TForm_V_Suche::setVisible(bool visible) {
    // Each showing starts at the first control of the tab order. Left
    // without a focus, the dialog would give it to its default button.
    if (visible && !isVisible()) BitBtn1->setFocus();
    QDialog::setVisible(visible);
}

void TForm_V_Suche::showErrorMessage(const char* text) {
    IMessageDialog* dialogs = dialogs_ ? dialogs_ : errorReportDialog();
    if (!dialogs) return;
    DialogRequest request;
    request.text = text;
    request.type = DialogType::Error;
    request.buttons = mbOK;
    dialogs->showMessage(request);
}

void chooseDirectory(TForm_V_Suche& chooser, QLineEdit& field, QLineEdit& patterns, IMessageDialog& dialogs) {
    chooser.setMessageDialog(&dialogs);
    // The field's bytes, which may name a directory whose name is no UTF-8.
    const std::string text = editBytes(field);
    ChosenDirectory = text;
    setEditBytes(*chooser.Edit2, editBytes(patterns));
    setEditText(*chooser.Edit1, field.text());
    chooser.setDriveOfPath(text);
    try {
        chooser.setDirectory(text);
    } catch (const EInOutError& error) {
        // Should not even the root open, that error goes to the general
        // report and the chooser stays closed.
        const std::string root = systemDriveRoot();
        chooser.setDirectory(root);
        setEditText(*chooser.Edit1, shown(root));
        chooser.showErrorMessage(directoryFailureText(error));
    }
    chooser.exec();
    setEditBytes(field, ChosenDirectory);
    setEditBytes(patterns, editBytes(*chooser.Edit2));
}

}  // namespace vu
