// Another program that takes files dropped on its window (for the screen tests):
//   drop_sink <x> <y> <output file>
// shows a 300 by 300 window at (x, y), writes "ready" to <output file>.ready once shown, and on a
// drop writes the dropped file names, one a line, to <output file> and the dropped text/uri-list
// as it came to <output file>.uri; it takes them as a copy.
#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class Sink : public QWidget
{
public:
    explicit Sink(QString out) : out_(std::move(out)) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override { e->acceptProposedAction(); }
    void dropEvent(QDropEvent* e) override
    {
        // Each file appears whole: written beside, then renamed (the tests wait for the name).
        QByteArray names;
        for (const QUrl& u : e->mimeData()->urls())
            names += (u.toLocalFile() + "\n").toUtf8();
        put(out_, names);
        put(out_ + ".uri", e->mimeData()->data("text/uri-list"));
        e->setDropAction(Qt::CopyAction);
        e->accept();
    }

private:
    static void put(const QString& name, const QByteArray& data)
    {
        QFile f(name + ".part");
        if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size())
        {
            f.close();
            QFile::remove(name);
            f.rename(name);
        }
    }
    QString out_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    QApplication app(argc, argv);
    Sink w(QString::fromLocal8Bit(argv[3]));
    w.setGeometry(atoi(argv[1]), atoi(argv[2]), 300, 300);
    w.show();
    QTimer::singleShot(300, [&] {
        QFile f(QString::fromLocal8Bit(argv[3]) + ".ready");
        if (f.open(QIODevice::WriteOnly))
            f.write("ready\n");
    });
    return app.exec();
}
