// A second program for the X-only drag tests: it plays another desktop program on the same display.
//
//   drag_probe take   OUT X Y [move]          a window at X,Y (200 x 200) that takes any drop; on a drop it
//                                              writes OUT: the formats offered, one a line, a line "--", then
//                                              the text/uri-list bytes as they came. It answers Copy, or Move
//                                              with "move". It ends after the drop or after 20 s.
//   drag_probe give   OUT X Y TX TY MIME=FILE  a window at X,Y that starts a drag of FILE's bytes as MIME
//                                              (several pairs, comma-separated), carries
//                                              the pointer to the global point TX,TY and lets go there; OUT
//                                              gets the drop action the target last answered ("copy",
//                                              "move", "ignore"). It stays 2 s more to hand over the data.
// Both print "ready" on stdout once their window is on the screen.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSaveFile>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

void WriteAll(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);  // whole or not at all: the test polls for it
    if (out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.commit();
    }
}

class TTaker : public QWidget {
public:
    TTaker(QString out, bool move) : FOut(std::move(out)), FMove(move) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override { Answer(e); }
    void dragMoveEvent(QDragMoveEvent* e) override { Answer(e); }
    void dropEvent(QDropEvent* e) override {
        QByteArray report;
        for (const QString& f : e->mimeData()->formats()) report += f.toUtf8() + '\n';
        report += "--\n";
        report += e->mimeData()->data(QStringLiteral("text/uri-list"));
        Answer(e);
        WriteAll(FOut, report);
        QTimer::singleShot(300, qApp, &QApplication::quit);  // after the source heard the answer
    }

private:
    void Answer(QDropEvent* e) {
        e->setDropAction(FMove ? Qt::MoveAction : Qt::CopyAction);
        e->accept();
    }
    QString FOut;
    bool FMove;
};

const char* ActionName(Qt::DropAction a) {
    switch (a) {
        case Qt::CopyAction: return "copy";
        case Qt::MoveAction: return "move";
        case Qt::LinkAction: return "link";
        default: return "ignore";
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("take")) {
        TTaker w(args[2], args.size() > 5 && args[5] == QLatin1String("move"));
        w.setWindowTitle(QStringLiteral("drag probe"));
        w.setGeometry(args[3].toInt(), args[4].toInt(), 200, 200);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) return 2;
        std::puts("ready");
        std::fflush(stdout);
        QTimer::singleShot(20000, &app, &QApplication::quit);
        return app.exec();
    }
    if (args.size() >= 8 && args[1] == QLatin1String("give")) {
        QWidget w;
        w.setWindowTitle(QStringLiteral("drag probe"));
        w.setGeometry(args[3].toInt(), args[4].toInt(), 200, 200);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) return 2;
        std::puts("ready");
        std::fflush(stdout);
        auto* mime = new QMimeData;
        for (const QString& pair : args[7].split(QLatin1Char(','))) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            QFile in(pair.mid(eq + 1));
            if (eq <= 0 || !in.open(QIODevice::ReadOnly)) return 3;
            mime->setData(pair.left(eq), in.readAll());
        }
        const QPoint to = w.mapFromGlobal(QPoint(args[5].toInt(), args[6].toInt()));
        const QPoint from(100, 100);
        // the drag's own loop runs inside exec: the pointer is carried to the target in steps, held
        // there while the target answers, then let go
        for (int i = 1; i <= 4; ++i) {
            const QPoint at = from + (to - from) * i / 4;
            QTimer::singleShot(150 * i, &w, [&w, at] { QTest::mouseMove(&w, at); });
        }
        QTimer::singleShot(900, &w, [&w, to] { QTest::mouseMove(&w, to + QPoint(1, 1)); });
        QTimer::singleShot(1500, &w, [&w, to] { QTest::mouseRelease(&w, Qt::LeftButton, {}, to + QPoint(1, 1)); });
        QTest::mousePress(&w, Qt::LeftButton, {}, from);
        auto* drag = new QDrag(&w);
        drag->setMimeData(mime);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        WriteAll(args[2], ActionName(done));
        // the target fetches the data after the drop: stay as long as a file manager would
        QTimer::singleShot(2000, &app, &QApplication::quit);
        return app.exec();
    }
    std::fputs("usage: drag_probe take OUT X Y [move] | give OUT X Y TX TY MIME=FILE[,MIME=FILE...]\n", stderr);
    return 1;
}
