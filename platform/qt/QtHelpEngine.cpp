#include "platform/qt/QtHelpEngine.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>

namespace vu {

namespace {

QString fromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QToolButton* makeToolButton(QWidget* parent, const QString& text, QStyle::StandardPixmap icon, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setToolTip(tip);
    return button;
}

// A followed link leaves the browser's cursor on it as a focus mark, which
// the history keeps with the page the link led to: going back and forward
// again would then scroll to the link instead of the topic. Each step of the
// history drops that mark first.
//
// The help file itself is read by the bytes of its name: Qt reaches a file
// only by a name that is valid UTF-8, and a data directory may be named in
// another code page.
class HelpBrowser final : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    // The file at url is read from path.
    void readFileFrom(const QUrl& url, std::string path) {
        fileUrl_ = url.adjusted(QUrl::RemoveFragment);
        filePath_ = std::move(path);
    }

    QVariant loadResource(int type, const QUrl& name) override {
        if (filePath_.empty() || name.adjusted(QUrl::RemoveFragment) != fileUrl_)
            return QTextBrowser::loadResource(type, name);
        std::ifstream in(filePath_, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return QByteArray::fromStdString(bytes);
    }

    void backward() override {
        dropLinkMark();
        QTextBrowser::backward();
    }
    void forward() override {
        dropLinkMark();
        QTextBrowser::forward();
    }

private:
    QUrl fileUrl_;
    std::string filePath_;

    void dropLinkMark() {
        if (!textCursor().hasSelection()) return;
        // A cursor within the view, so that setting it scrolls nothing.
        setTextCursor(cursorForPosition(viewport()->rect().center()));
    }
};

}  // namespace

HelpViewer::HelpViewer(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint) {
    // The help may stay open beside the program; it must not keep the
    // program alive once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("VU-Dadavizav - Hilfe"));
    QSize size(760, 580);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);

    back_ = makeToolButton(this, QStringLiteral("&Zurück"), QStyle::SP_ArrowBack, QStringLiteral("Vorige Seite"));
    forward_ = makeToolButton(this, QStringLiteral("&Vor"), QStyle::SP_ArrowForward, QStringLiteral("Nächste Seite"));
    contents_ = makeToolButton(this, QStringLiteral("&Inhalt"), QStyle::SP_DirHomeIcon,
                               QStringLiteral("Zum Anfang der Hilfe"));
    close_ = makeToolButton(this, QStringLiteral("&Schließen"), QStyle::SP_DialogCloseButton,
                            QStringLiteral("Hilfe schließen (Esc)"));
    browser_ = new HelpBrowser(this);
    browser_->setOpenExternalLinks(true);
    back_->setEnabled(false);
    forward_->setEnabled(false);

    auto* bar = new QHBoxLayout;
    bar->addWidget(back_);
    bar->addWidget(forward_);
    bar->addWidget(contents_);
    bar->addStretch(1);
    bar->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);

    connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
    connect(contents_, &QToolButton::clicked, this, &HelpViewer::showBeginning);
    connect(close_, &QToolButton::clicked, this, &QWidget::close);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
    connect(browser_, &QTextBrowser::sourceChanged, this, &HelpViewer::updateTitle);
}

void HelpViewer::showFile(const std::string& path) {
    const QString file = QFileInfo(fromPath(path)).absoluteFilePath();
    if (file_ != file) {
        file_ = file;
        browser_->clearHistory();
    }
    static_cast<HelpBrowser*>(browser_)->readFileFrom(QUrl::fromLocalFile(file), path);
    // The name ends in .hlp, which says nothing about its kind: it is HTML.
    browser_->setSource(QUrl::fromLocalFile(file), QTextDocument::HtmlResource);
    contents_->setEnabled(true);
    updateTitle();
}

void HelpViewer::showBeginning() {
    if (file_.isEmpty()) return;
    // The file's own address, not the browser's first page: that may be a
    // file shown before this one.
    browser_->setSource(QUrl::fromLocalFile(file_), QTextDocument::HtmlResource);
    browser_->verticalScrollBar()->setValue(0);
    browser_->horizontalScrollBar()->setValue(0);
}

void HelpViewer::showEvent(QShowEvent* event) {
    // Centred at its first showing; after that it opens where the user left it.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

void HelpViewer::showMissingFile(const QStringList& pathsTried) {
    file_.clear();
    browser_->clearHistory();
    browser_->setSource(QUrl());
    QString list;
    for (const QString& path : pathsTried) list += QStringLiteral("<li>") + path.toHtmlEscaped() + QStringLiteral("</li>");
    browser_->setHtml(QStringLiteral("<h2>Keine Hilfe verfügbar</h2>"
                                     "<p>Die Hilfedatei konnte nicht gelesen werden. Gesucht wurde:</p><ul>") +
                      list + QStringLiteral("</ul>"));
    back_->setEnabled(false);
    forward_->setEnabled(false);
    contents_->setEnabled(false);
    setWindowTitle(QStringLiteral("VU-Dadavizav - Hilfe"));
}

void HelpViewer::showTopic(const QString& topic) {
    if (file_.isEmpty()) return;
    QUrl url = QUrl::fromLocalFile(file_);
    url.setFragment(topic);
    browser_->setSource(url, QTextDocument::HtmlResource);
}

void HelpViewer::updateTitle() {
    const QString title = browser_->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("VU-Dadavizav - Hilfe") : title);
}

QtHelpEngine::QtHelpEngine(std::vector<std::string> programFolders) : programFolders_(std::move(programFolders)) {}

QtHelpEngine::~QtHelpEngine() { delete viewer_; }

void QtHelpEngine::setHelpFile(const std::string& path) { helpFile_ = path; }

HelpViewer& QtHelpEngine::viewer() {
    if (!viewer_) viewer_ = new HelpViewer;
    return *viewer_;
}

bool QtHelpEngine::showContents() {
    HelpViewer& window = viewer();
    const std::optional<std::string> found = locateHelpFile(helpFile_, programFolders_);
    if (found) {
        shownFile_ = *found;
        window.showFile(*found);
    } else {
        QStringList tried;
        for (const std::string& candidate : helpFileCandidates(helpFile_, programFolders_))
            tried << QFileInfo(fromPath(candidate)).absoluteFilePath();
        window.showMissingFile(tried);
    }
    window.show();
    window.raise();
    window.activateWindow();
    return found.has_value();
}

void QtHelpEngine::jumpToTopic(const std::string& topic) {
    if (!viewer_) return;
    viewer_->showTopic(fromPath(topic));
}

}  // namespace vu
