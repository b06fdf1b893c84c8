// The main window "Datensicherung": the job list, the editor of the selected
// job, the settings row and the buttons that save, run and quit.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "catalogue/Catalogue.h"
#include "ui/Controls.h"
#include "ui/ProgramServices.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vu {

class BackupEngine;

class TForm_Backup : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm_Backup(ProgramServices& services, QWidget* parent = nullptr);
    ~TForm_Backup() override;

    ProgramServices& services() { return services_; }
    // The engine of the runs, made at the first run, when the progress window exists.
    BackupEngine& engine();
    bool runInProgress() const;

    // The catalogue of this program: Jobs, JobCount and Settings as they
    // stand in memory, and the file names the last Start bound.
    Catalogue Data;
    // The unsaved-changes flag of jobs and settings together.
    bool JobsModified = false;
    // The directory of the data files, fixed when the window is created.
    std::string DataDir;

    // Controls, in tab order, then the other elements.
    TCheckListBox* CheckListBox1;
    QPushButton* Button4;
    QPushButton* Button3;
    QPushButton* BitBtn5;
    QCheckBox* CheckBox5;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QPushButton* BitBtn1;
    QCheckBox* CheckBox1;
    QLineEdit* Edit7;
    QLineEdit* Edit3;
    QPushButton* BitBtn2;
    TRadioGroup* RadioGroup1;
    TRadioGroup* RadioGroup2;
    QCheckBox* CheckBox2;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button5;
    QPushButton* BitBtn3;
    QCheckBox* CheckBox3;
    QCheckBox* CheckBox4;
    TUpDown* UpDown1;
    QLineEdit* Edit6;
    QLabel* StaticText1;
    QLabel* Label1;
    QLabel* Label6;
    QLabel* Label2;
    QLabel* Label10;
    QLabel* Label3;
    QLabel* Label5;
    QLabel* Label8;
    QLabel* Label9;
    QFrame* Bevel1;
    QLabel* Image1;
    QTimer* Timer1;

    // Handlers. Each runs as its control's event does; one handler calling
    // another (Start clicking "&Neue Position") calls it directly, so that an
    // error ends the outer one too.
    void FormCreate();
    void Start();
    void Anpassung();
    void Edit1Change();
    void Edit2Change();
    void Edit3Change();
    void Edit7Change();
    void CheckBox1Click();
    void CheckBox2Click();
    void RadioGroup1Click();
    void RadioGroup2Click();
    void CheckBox3Click();
    void CheckBox4Click();
    void CheckBox5Click();
    void Edit6Change();
    void Button4Click();
    void Button3Click();
    void Reihenfolge(Qt::MouseButton button, Qt::KeyboardModifiers shift);
    void CheckListBox1ClickCheck();
    void Button1Click();
    void BitBtn3Click();
    void BitBtn5Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void Button2Click();
    void Button5Click();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    // The job of the selected line, or nothing while no valid line is selected
    // (after a Start that failed).
    TBackupJob* selectedJob();
    // Stores into the selected job and sets JobsModified; nothing while no job is selected.
    template <class Store>
    void storeField(Store&& store);
    void showMessage(const std::string& text, DialogType type, unsigned buttons);
    // The save of "&Speichern": false when it was not made because the user
    // declined to replace a job file that could not be read.
    bool saveCatalogueAsked();
    // Whether the job file may be written: true unless the last Start could
    // not read it and it still holds data, which the user is then asked about.
    bool mayReplaceUnreadJobFile();

    ProgramServices& services_;
    std::unique_ptr<BackupEngine> engine_;
    // Closing the window during a run cancels it; the window closes once the
    // run has finished its closing steps.
    bool closeAfterRun_ = false;
    // The last Start failed at the job file: its jobs are not in memory, and
    // a save would write the window's list over them.
    bool jobFileUnread_ = false;
};

extern TForm_Backup* Form_Backup;

}  // namespace vu
