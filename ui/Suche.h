// The directory chooser "Verzeichnissuche".
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "platform/Drives.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace vu {

class IMessageDialog;

// The text handed between the main window and the chooser.
extern std::string ChosenDirectory;

// The chooser's modal result after "&Übernehmen".
inline constexpr int kChooserTaken = 6;

class TForm_V_Suche : public QDialog {
    Q_OBJECT
public:
    using DriveSource = std::function<std::vector<Drive>()>;

    // dialogs shows the chooser's messages (the error report's dialog when
    // none is given); drives gives the drive list (the machine's unless a
    // test gives its own).
    explicit TForm_V_Suche(IMessageDialog* dialogs = nullptr, QWidget* parent = nullptr, DriveSource drives = systemDrives);

    void setMessageDialog(IMessageDialog* dialogs) { dialogs_ = dialogs; }

    // Sets the drive box to the root file system, as every start of the main
    // window does before the chooser's first use.
    void selectRootDrive();

    // --- the drive box ---
    // The drive shown, "" before the first setting.
    const std::string& drive() const { return drive_; }
    // Shows the drive and runs Drive_Change, unless it is shown already.
    void setDrive(const std::string& root);
    // Shows the drive of a path (the system drive's for an empty or relative
    // text).
    void setDriveOfPath(const std::string& path);
    // Reads the drive list anew, keeping the drive shown.
    void refreshDrives();
    const std::vector<Drive>& drives() const { return drives_; }

    // --- the directory list ---
    // The open directory, "" before the first.
    const std::string& directory() const { return directory_; }
    // Opens the directory and makes it the program's current one
    // (CurrentDirectory.h); an empty text or the open directory does
    // nothing. throws EInOutError
    void setDirectory(const std::string& text);

    // Handlers.
    void Drive_Change();
    void Verz_Change();
    void BitBtn2Click();  // "&Übernehmen"
    void BitBtn1Click();  // "S&chließen"

    // An error message of the chooser: caption "Fehler", one button "OK".
    void showErrorMessage(const char* text);

    QComboBox* DriveComboBox1;
    QListWidget* DirectoryListBox1;
    QListWidget* FileListBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    QLineEdit* Edit2;
    QPushButton* BitBtn2;
    QPushButton* BitBtn1;

    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showDirectory();
    void showDriveOfDirectory();
    void openListLine(QListWidgetItem* item);

    IMessageDialog* dialogs_;
    DriveSource driveSource_;
    std::vector<Drive> drives_;
    std::string drive_;
    std::string directory_;
    // The drive box is being filled or set by the program itself.
    bool fillingDriveBox_ = false;
};

extern TForm_V_Suche* Form_V_Suche;

// The main window's choosing of a directory for one of its fields: field is
// Edit2 (source) or Edit3 (target), patterns is Edit7; dialogs shows the
// chooser's messages. The chooser shows the
// field's directory, the user picks, and the chosen directory and the
// patterns come back through the fields' texts. throws EInOutError (when not
// even the root can be opened)
void chooseDirectory(TForm_V_Suche& chooser, QLineEdit& field, QLineEdit& patterns, IMessageDialog& dialogs);

}  // namespace vu
