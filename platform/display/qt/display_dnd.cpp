// Drag and drop with other programs: files dropped from a file manager become a drag of the
// window model (DRM_OS2FILE items naming each file's folder and name), and a drag of the model
// that leaves the program's windows carries on as the desktop's drag of the files it names.
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QTimer>
#include <QUrl>

#include "platform/display/qt/display_internal.h"
#include "platform/dos/dos.h"
#include "platform/gpi/gpi_internal.h"

namespace display {

namespace {

struct Dnd
{
    bool external = false;      // a drag of another program is inside
    bool inside = false;        // over one of our windows now
    bool dropped_home = false;  // our own drag came back and was dropped on one of our windows
    bool out = false;           // our own drag runs as the desktop's
};

Dnd& dnd()
{
    static Dnd d;
    return d;
}

ULONG op_of(const QDropEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers();
    if ((m & Qt::ControlModifier) && (m & Qt::ShiftModifier))
        return DO_LINK;
    if (m & Qt::ControlModifier)
        return DO_COPY;
    if (m & Qt::ShiftModifier)
        return DO_MOVE;
    return DO_DEFAULT;
}

POINTL at_of(HWND hwnd, const QDropEvent* e)
{
    Node* n = View::get().node(hwnd);
    return n ? View::to_model(n->snap, e->position().toPoint()) : POINTL{0, 0};
}

// Our own drag that went out and came back.
bool own_drag(const QDropEvent* e)
{
    return e->source() && dnd().out && PmQueryDrag(nullptr, nullptr, nullptr, nullptr);
}

// Answers the toolkit from the window's last answer: taken unless the window said no. The
// program that dragged is only ever told of a copy: our windows take files by their names and
// never move them, so the other program must not delete them.
void answer(HWND hwnd, QDropEvent* e, HWND over, USHORT indicator, bool answered)
{
    if (answered && over == hwnd && indicator != DOR_DROP)
    {
        e->ignore();
        return;
    }
    e->setDropAction(e->source() ? e->proposedAction() : Qt::CopyAction);
    e->accept();
}

// Starts the model's drag of the local files the data names; false when it names none.
bool enter_files(const QMimeData* m)
{
    if (!m || !m->hasUrls())
        return false;
    struct Texts
    {
        std::string type, rmf, folder, name;
        bool dir;
    };
    std::vector<Texts> texts;
    QMimeDatabase db;
    for (const QUrl& u : m->urls())
    {
        if (!u.isLocalFile())
            continue;
        QFileInfo fi(u.toLocalFile());
        if (fi.fileName().isEmpty())
            continue;
        QString folder = fi.absolutePath();
        if (!folder.endsWith('/'))
            folder += '/';
        bool text = !fi.isDir() && db.mimeTypeForFile(fi).inherits("text/plain");
        texts.push_back(Texts{text ? "Plain Text" : "Unknown",
                              text ? "<DRM_OS2FILE,DRF_TEXT>" : "<DRM_OS2FILE,DRF_UNKNOWN>", gpi_cpstr(folder),
                              gpi_cpstr(fi.fileName()), fi.isDir()});
    }
    if (texts.empty())
        return false;
    std::vector<PMEXTDRAGITEM> items;
    for (const Texts& t : texts)
        items.push_back(PMEXTDRAGITEM{t.type.c_str(), t.rmf.c_str(), t.folder.c_str(), t.name.c_str(), nullptr,
                                      (USHORT)(t.dir ? DC_CONTAINER : 0), DO_COPYABLE | DO_MOVEABLE});
    return PmInputExternalDragEnter(items.data(), (ULONG)items.size()) != FALSE;
}

} // namespace

void dnd_enter(HWND hwnd, QDragEnterEvent* e)
{
    Dnd& d = dnd();
    if (!own_drag(e) && !(d.external && PmQueryExternalDrag(nullptr, nullptr, nullptr, nullptr)))
    {
        d.external = enter_files(e->mimeData());
        if (!d.external)
        {
            e->ignore();
            return;
        }
    }
    d.inside = true;
    dnd_move(hwnd, e);
}

void dnd_move(HWND hwnd, QDragMoveEvent* e)
{
    POINTL at = at_of(hwnd, e);
    HWND over = 0;
    USHORT ind = DOR_NODROP;
    bool answered;
    if (own_drag(e))
    {
        answered = PmQueryDrag(nullptr, &over, &ind, nullptr) && over == hwnd;
        PmInputDragOver(hwnd, at.x, at.y, op_of(e));
    }
    else if (dnd().external)
    {
        USHORT op = 0;
        answered = PmQueryExternalDrag(nullptr, &over, &ind, &op) && over == hwnd;
        PmInputExternalDragOver(hwnd, at.x, at.y, op_of(e));
    }
    else
    {
        e->ignore();
        return;
    }
    answer(hwnd, e, over, ind, answered);
}

void dnd_leave(HWND)
{
    dnd().inside = false;
    // Leaving one window for another of ours is no leaving of the program.
    QTimer::singleShot(50, qApp, [] {
        Dnd& d = dnd();
        if (d.inside || !d.external)
            return;
        d.external = false;
        PmInputExternalDragLeave();
    });
}

void dnd_drop(HWND hwnd, QDropEvent* e)
{
    Dnd& d = dnd();
    d.inside = false;
    POINTL at = at_of(hwnd, e);
    if (own_drag(e))
    {
        d.dropped_home = true;
        PmInputDrop(hwnd, at.x, at.y);
        e->setDropAction(e->proposedAction());
        e->accept();
        return;
    }
    if (!d.external)
    {
        e->ignore();
        return;
    }
    d.external = false;
    // The other program hears of a copy unless the window has already said no.
    HWND over = 0;
    USHORT ind = DOR_NODROP, op = 0;
    bool refused = PmQueryExternalDrag(nullptr, &over, &ind, &op) && over == hwnd && ind != DOR_DROP &&
                   ind != DOR_NODROP;
    PmInputExternalDrop(hwnd, at.x, at.y);
    if (refused)
    {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

QMimeData* dnd_drag_mime()
{
    PDRAGINFO pd = nullptr;
    if (!PmQueryDrag(&pd, nullptr, nullptr, nullptr))
        return nullptr;
    QList<QUrl> urls;
    for (ULONG i = 0, n = DrgQueryDragitemCount(pd); i < n; i++)
    {
        DRAGITEM it{};
        if (!DrgQueryDragitem(pd, sizeof it, &it, i) || !DrgVerifyRMF(&it, "DRM_OS2FILE", nullptr))
            continue;
        std::string folder(DrgQueryStrNameLen(it.hstrContainerName), '\0');
        std::string name(DrgQueryStrNameLen(it.hstrSourceName), '\0');
        DrgQueryStrName(it.hstrContainerName, (ULONG)folder.size() + 1, folder.data());
        DrgQueryStrName(it.hstrSourceName, (ULONG)name.size() + 1, name.data());
        if (name.empty())
            continue;
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
            folder += '/';
        std::string path = PlatPathTranslate((folder + name).c_str());
        if (!path.empty() && path[0] == '/')
            urls.push_back(QUrl::fromLocalFile(gpi_qstr(path.c_str())));
    }
    if (urls.isEmpty())
        return nullptr;
    auto* m = new QMimeData;
    m->setUrls(urls);
    return m;
}

bool dnd_drag_out(QWidget* source)
{
    Dnd& d = dnd();
    if (d.out)
        return false;
    QMimeData* m = dnd_drag_mime();
    if (!m)
        return false;
    d.out = true;
    d.dropped_home = false;
    // Parented by the source; the platform keeps it until the other program has fetched the files.
    auto* drag = new QDrag(source);
    drag->setMimeData(m);
    Qt::DropAction a = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    d.out = false;
    if (d.dropped_home || !PmQueryDrag(nullptr, nullptr, nullptr, nullptr))
        return true;
    // Taken by another program: the files went to a folder (the items hear of it); else given up.
    if (a == Qt::IgnoreAction)
        PmInputDragCancel();
    else
        PmInputDropFiles(TRUE);
    return true;
}

} // namespace display
