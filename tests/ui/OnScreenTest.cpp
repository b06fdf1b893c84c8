// The progress window as the X server shows it: what a user sees of a run at
// the moments when the program handles no events (the closing pause, a wait
// for a file, a question). tests/ui/onscreen.sh runs these under an Xvfb of
// its own, once without and once with a window manager; elsewhere they are
// skipped.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <sys/stat.h>

#include <optional>
#include <thread>

#if VU_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "WindowTestBed.h"
#include "support/TestJobs.h"
#include "ui/Kopieren.h"

namespace vu::test {
namespace {

const QString kClosingLine = QStringLiteral(" ***** Kopiervorgang beendet *****");

bool onScreen() { return !qEnvironmentVariableIsEmpty("VU_ONSCREEN"); }
bool underWindowManager() { return qEnvironmentVariable("VU_ONSCREEN") != QLatin1String("none"); }

#if VU_HAVE_XCB
// The X server as another client sees it, through a connection of its own:
// what the program asked for but still holds in its own connection's buffer
// is not on the screen, and the program handles no events at the moments
// looked at, so its own idea of the window's position can be behind what a
// window manager did.
class Server {
public:
    Server() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection_, 1, 8, "WM_STATE");
        if (auto* reply = xcb_intern_atom_reply(connection_, cookie, nullptr)) {
            wmState_ = reply->atom;
            free(reply);
        }
    }
    ~Server() { xcb_disconnect(connection_); }
    bool connected() const { return root_ != 0; }

    std::optional<QPoint> position(WId window) const {
        const auto cookie = xcb_translate_coordinates(connection_, xcb_window_t(window), root_, 0, 0);
        auto* reply = xcb_translate_coordinates_reply(connection_, cookie, nullptr);
        if (!reply) return std::nullopt;
        const QPoint at(reply->dst_x, reply->dst_y);
        free(reply);
        return at;
    }
    // "Normal", "Iconic", "Withdrawn" as the window manager marks the window, "" without a mark.
    QString wmState(WId window) const {
        if (!wmState_) return {};
        const auto cookie = xcb_get_property(connection_, 0, xcb_window_t(window), wmState_, wmState_, 0, 2);
        auto* reply = xcb_get_property_reply(connection_, cookie, nullptr);
        if (!reply) return {};
        QString state;
        if (xcb_get_property_value_length(reply) >= 4) {
            switch (*static_cast<const uint32_t*>(xcb_get_property_value(reply))) {
            case 0: state = QStringLiteral("Withdrawn"); break;
            case 1: state = QStringLiteral("Normal"); break;
            case 3: state = QStringLiteral("Iconic"); break;
            default: state = QStringLiteral("?");
            }
        }
        free(reply);
        return state;
    }
    // What the screen shows there, from the root window.
    QImage grab(const QRect& area) const {
        const auto cookie = xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u);
        auto* reply = xcb_get_image_reply(connection_, cookie, nullptr);
        if (!reply) return {};
        QImage image;
        if (reply->depth == 24 && xcb_get_image_data_length(reply) == area.width() * area.height() * 4)
            image = QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
        free(reply);
        return image;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t wmState_ = 0;
};

Server& server() {
    static Server s;
    return s;
}
#endif

struct Seen {
    QString lastLine;          // of the view at that moment
    double brightness = 0;     // mean of the screen over the view, 0 black .. 1 white
    int differingPixels = -1;  // between the screen and the view drawn as it stands
    QString wmState;
    int milliseconds = 0;      // until the screen showed it so
};

// The whole line and no more than a text cursor may differ.
constexpr int kCursorPixels = 40;

// The screen over the widget's area, from the root window, compared with the
// widget drawn from its present state. Handles no events.
Seen lookOnce(QWidget& widget) {
    Seen seen;
    const QStringList lines = Form_Kopieren->Memo1->toPlainText().split('\n');
    seen.lastLine = lines.isEmpty() ? QString() : lines.back();
#if VU_HAVE_XCB
    const WId id = widget.window()->winId();
    seen.wmState = server().wmState(id);
    const std::optional<QPoint> window = server().position(id);
    if (!window) return seen;
    const QPoint at = *window + widget.mapTo(widget.window(), QPoint(0, 0));
    const QImage screen = server().grab(QRect(at, widget.size()));
#else
    const QImage screen;
#endif
    const QImage drawn = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screen.size() != drawn.size()) return seen;
    double sum = 0;
    seen.differingPixels = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const QRgb* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const QRgb* d = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            sum += qGray(s[x]);
            if (std::abs(qGray(s[x]) - qGray(d[x])) > 8) ++seen.differingPixels;
        }
    }
    seen.brightness = sum / (255.0 * screen.width() * screen.height());
    return seen;
}

bool shownInFull(const Seen& seen) {
    return seen.differingPixels >= 0 && seen.differingPixels <= kCursorPixels &&
           (!underWindowManager() || seen.wmState == QLatin1String("Normal"));
}

// Without a window manager the screen must show the window at once. A window
// manager does its part of the showing in its own time while the program
// waits (openbox animates a window that comes back from being iconified):
// the screen is looked at again, handling no events, for at most a second of
// the three-second pause.
Seen look(QWidget& widget) {
    QElapsedTimer clock;
    clock.start();
    Seen seen = lookOnce(widget);
    while (underWindowManager() && !shownInFull(seen) && clock.elapsed() < 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = lookOnce(widget);
    }
    seen.milliseconds = int(clock.elapsed());
    return seen;
}

void expectShown(const Seen& seen, const QString& lastLine) {
    SCOPED_TRACE(QStringLiteral("looked at for %1 ms").arg(seen.milliseconds).toStdString());
    EXPECT_EQ(seen.lastLine, lastLine);
    EXPECT_GT(seen.brightness, 0.8) << "the view is not painted";
    EXPECT_GE(seen.differingPixels, 0) << "the window is not on the screen";
    EXPECT_LE(seen.differingPixels, kCursorPixels) << "the screen does not show the view's lines";
    if (underWindowManager()) {
        EXPECT_EQ(seen.wmState, "Normal");
    }
}

// A covering window over the whole screen, as other programs' windows can lie
// over where the progress window comes up.
struct Cover {
    QWidget widget;
    explicit Cover(const QScreen& screen) {
        widget.setWindowTitle(QStringLiteral("Decke"));
        widget.setGeometry(screen.availableGeometry());
        QPalette dark;
        dark.setColor(QPalette::Window, Qt::darkGreen);
        widget.setPalette(dark);
        widget.setAutoFillBackground(true);
        widget.show();
        [&] { ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget)); }();
        QTest::qWait(200);
    }
};

// Why the screen cannot be looked at here, or nothing.
const char* notOnScreen() {
    if (!onScreen()) return "run by tests/ui/onscreen.sh";
#if VU_HAVE_XCB
    if (!server().connected()) return "no X server";
    return nullptr;
#else
    return "built without libxcb (libxcb1-dev), which the test reads the screen with";
#endif
}

TEST(OnScreen, TheFirstFrameIsOnScreenOnceTheWindowIsShown) {
    if (const char* why = notOnScreen()) GTEST_SKIP() << why;
    WindowTestBed bed;
    bed.start();
    TForm_Kopieren& k = *Form_Kopieren;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        k.clearProgressView();
        k.showProgressWindow();
        // No event is handled between the showing and the look.
        const Seen memo = look(*k.Memo1);
        EXPECT_GT(memo.brightness, 0.8) << "the view is not painted";
        EXPECT_GE(memo.differingPixels, 0);
        EXPECT_LE(memo.differingPixels, kCursorPixels);
        const Seen button = look(*k.Button1);
        EXPECT_GE(button.differingPixels, 0);
        EXPECT_LE(button.differingPixels, kCursorPixels) << "the cancel button is not painted";
        k.closeProgressWindow();
        QTest::qWait(50);
    }
}

// Short runs with nothing or little to copy: each line is on the screen at the
// closing pause, at each wait for a file and at each question.
TEST(OnScreen, ShortRunsShowTheirLines) {
    if (const char* why = notOnScreen()) GTEST_SKIP() << why;
    enum Kind { NothingTicked, MissingSource, OneSmallFile, OneFileAsked, OneFileThatWillNotOpen };
    const struct {
        Kind kind;
        std::vector<QString> moments;  // the last line at each moment of looking
    } cases[] = {
        {NothingTicked, {kClosingLine}},
        {MissingSource, {kClosingLine}},
        {OneSmallFile, {kClosingLine}},
        {OneFileAsked, {QStringLiteral("*Revivudez: Eigene Dateien"), kClosingLine}},
        {OneFileThatWillNotOpen, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WindowTestBed bed;
        const std::string source = bed.path("Eigene Dateien");
        if (c.kind != MissingSource) {
            mkdir(source.c_str(), 0755);
            writeFile(source + "/Brief.txt", "Sehr geehrte Damen und Herren");
        }
        TBackupJob job = makeTestJob("Eigene Dateien", source, bed.path("ZQ_BACKUP"), c.kind != NothingTicked);
        if (c.kind == OneFileAsked) {
            job.ReplaceAutomatically = 0;
            mkdir(bed.path("ZQ_BACKUP").c_str(), 0755);
            writeFile(bed.path("ZQ_BACKUP/Brief.txt"), "alt");
        }
        bed.writeJobs({job});
        if (c.kind == OneFileThatWillNotOpen) {
            bed.fs.failAt(FsOp::OpenForReading, 1, 5, /*sticky=*/true);
            bed.fs.failAt(FsOp::WorkerOpen, 1, 5, /*sticky=*/true);
        }
        TForm_Backup& w = bed.start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const Cover cover(*w.screen());

        std::vector<Seen> seen;
        bed.clock.onWait = [&] { seen.push_back(look(*Form_Kopieren->Memo1)); };
        bed.script.onDialog = [&](const DialogCall&) { seen.push_back(look(*Form_Kopieren->Memo1)); };
        w.BitBtn5->click();

        if (c.kind == OneFileThatWillNotOpen) {
            // Five attempts a second apart, then the closing pause.
            ASSERT_EQ(seen.size(), 6u);
            for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(seen[i].lastLine.startsWith("  Zieldatei:  ")) << seen[i].lastLine.toStdString();
                expectShown(seen[i], seen[i].lastLine);
            }
            expectShown(seen.back(), kClosingLine);
            continue;
        }
        ASSERT_EQ(seen.size(), c.moments.size());
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            expectShown(seen[i], c.moments[i]);
        }
    }
}

// A window manager iconifies the window on request although it offers no
// minimise button; every later run shows it normal and above other windows.
TEST(OnScreen, AWindowIconifiedInOneRunIsShownNormalByTheNext) {
    if (const char* why = notOnScreen()) GTEST_SKIP() << why;
    if (!underWindowManager()) GTEST_SKIP() << "needs a window manager, which iconifies windows";
    WindowTestBed bed;
    const std::string source = bed.path("Eigene Dateien");
    mkdir(source.c_str(), 0755);
    writeFile(source + "/Brief.txt", "Sehr geehrte Damen und Herren");
    bed.writeJobs({makeTestJob("Eigene Dateien", source, bed.path("ZQ_BACKUP"))});
    TForm_Backup& w = bed.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // The user iconifies the window while the first run copies.
    QString iconified;
    atFirstHandlingOfEvents(w.BitBtn5, [&] {
        Form_Kopieren->showMinimized();
        for (int i = 0; i < 100 && server().wmState(Form_Kopieren->winId()) != "Iconic"; ++i) QTest::qWait(20);
        iconified = server().wmState(Form_Kopieren->winId());
    });
    w.BitBtn5->click();
    ASSERT_EQ(iconified, "Iconic");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const Cover cover(*w.screen());
        std::vector<Seen> seen;
        bed.clock.onWait = [&] { seen.push_back(look(*Form_Kopieren->Memo1)); };
        w.BitBtn5->click();
        ASSERT_EQ(seen.size(), 1u);
        expectShown(seen[0], kClosingLine);
        QTest::qWait(50);
    }
}

}  // namespace
}  // namespace vu::test
