#include "ui/ProgramPicture.h"

#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace vu {

namespace {

const QString kPictureResource = QStringLiteral(":/vu-dadavizav.svg");

// Draws the vector picture at whatever size is asked, so the icon stays sharp
// in a title bar, a task bar and at a high scale factor alike.
class ProgramIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer renderer(kPictureResource);
        if (mode == QIcon::Disabled) painter->setOpacity(0.45);
        renderer.render(painter, rect);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }
    QIconEngine* clone() const override { return new ProgramIconEngine; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128),
                QSize(256, 256)};
    }
};

}  // namespace

QIcon programIcon() { return QIcon(new ProgramIconEngine); }

QSvgWidget* newProgramPicture(QWidget* parent, int left, int top, int size) {
    auto* picture = new QSvgWidget(kPictureResource, parent);
    picture->setGeometry(left, top, size, size);
    return picture;
}

}  // namespace vu
