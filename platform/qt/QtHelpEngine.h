// The help engine on Qt: a window of its own with a text browser, back and
// forward, that shows the program's HTML help file and its topics.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "platform/HelpEngine.h"

class QTextBrowser;
class QToolButton;

namespace vu {

// The help window; not modal, so the main window goes on working beside it.
// It opens centred on the screen; "Schließen", Escape and Ctrl+W close it.
class HelpViewer : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    QTextBrowser* browser() const { return browser_; }
    QToolButton* backButton() const { return back_; }
    QToolButton* forwardButton() const { return forward_; }
    QToolButton* contentsButton() const { return contents_; }
    QToolButton* closeButton() const { return close_; }

    // The file shown from its beginning, or nothing when it cannot be read;
    // path is the system's name of the file, as the program keeps it.
    void showFile(const std::string& path);
    // A page of the viewer's own that says why there is no help to show.
    void showMissingFile(const QStringList& pathsTried);
    // Scrolls the shown file to the anchor; a step of the history.
    void showTopic(const QString& topic);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateTitle();
    // The shown file from its beginning: "Inhalt".
    void showBeginning();

    QTextBrowser* browser_;
    QToolButton* back_;
    QToolButton* forward_;
    QToolButton* contents_;
    QToolButton* close_;
    QString file_;
    bool placed_ = false;
};

class QtHelpEngine final : public IHelpEngine {
public:
    explicit QtHelpEngine(std::vector<std::string> programFolders = programDataFolders());
    ~QtHelpEngine() override;

    void setHelpFile(const std::string& path) override;
    const std::string& helpFile() const override { return helpFile_; }
    bool showContents() override;
    void jumpToTopic(const std::string& topic) override;

    // The window, made at the first use of the help.
    HelpViewer& viewer();
    bool hasViewer() const { return viewer_ != nullptr; }
    // The file that the last successful showContents read; empty before.
    const std::string& shownFile() const { return shownFile_; }

private:
    std::vector<std::string> programFolders_;
    std::string helpFile_;
    std::string shownFile_;
    HelpViewer* viewer_ = nullptr;
};

}  // namespace vu
