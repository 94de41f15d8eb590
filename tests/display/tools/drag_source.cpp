// Another program that drags files (for the screen tests):
//   drag_source <x> <y> <output file> <file>...
// shows a 200 by 200 window at (x, y), writes "ready" to <output file>.ready once shown, and when
// a mouse button is pressed on it starts a drag of the files' URLs (text/uri-list), offering copy
// and move. When the drag ends it writes the action the target took ("copy", "move", "link" or
// "none") to <output file>.
#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

void put(const QString& name, const QByteArray& data)
{
    QFile f(name + ".part");
    if (f.open(QIODevice::WriteOnly) && f.write(data) == data.size())
    {
        f.close();
        QFile::remove(name);
        f.rename(name);
    }
}

class Source : public QWidget
{
public:
    Source(QString out, QList<QUrl> urls) : out_(std::move(out)), urls_(std::move(urls)) {}

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        auto* m = new QMimeData;
        m->setUrls(urls_);
        auto* drag = new QDrag(this);
        drag->setMimeData(m);
        Qt::DropAction a = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        put(out_, a == Qt::CopyAction   ? "copy\n"
                  : a == Qt::MoveAction ? "move\n"
                  : a == Qt::LinkAction ? "link\n"
                                        : "none\n");
    }

private:
    QString out_;
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (int i = 4; i < argc; i++)
        urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
    Source w(QString::fromLocal8Bit(argv[3]), urls);
    w.setWindowTitle("Drag Source");
    w.setGeometry(atoi(argv[1]), atoi(argv[2]), 200, 200);
    w.show();
    QTimer::singleShot(300, [&] { put(QString::fromLocal8Bit(argv[3]) + ".ready", "ready\n"); });
    return app.exec();
}
