// Draws the programs' button bitmaps from an icon theme at build time. Each line of the table
// names a bitmap id, its size and the theme's pictures layered, at their own size, into the
// icon area (the bitmap less a 2-pixel margin). The tool writes OUT/<id>.png, the icon on a
// transparent face (the button's own background shows through), and OUT/<id + 1>.png, the
// pressed form: the icon one pixel down and right on a sunken face.
//   make_bitmaps TABLE THEME_DIR OUT_DIR
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kMargin = 2;
constexpr unsigned long kMaxId = 65534; // its pressed form is a resource id too

struct Layer
{
    std::string path;
    int x = 0, y = 0; // upper left corner in the icon area
};

struct Line
{
    unsigned long id = 0;
    int size = 0;
    std::vector<Layer> layers;
    int number = 0; // in the table, for messages
};

bool parse_number(const std::string& word, unsigned long* value)
{
    char* end = nullptr;
    *value = std::strtoul(word.c_str(), &end, 10);
    return !word.empty() && word[0] != '-' && *end == 0;
}

bool parse_layer(const std::string& word, Layer* layer)
{
    size_t at = word.find('@');
    layer->path = word.substr(0, at);
    if (at == std::string::npos)
        return !layer->path.empty();
    int n = -1;
    int got = std::sscanf(word.c_str() + at + 1, "%d,%d%n", &layer->x, &layer->y, &n);
    return !layer->path.empty() && got == 2 && n > 0 && word[at + 1 + n] == 0 && layer->x >= 0 && layer->y >= 0;
}

// The table's lines; false (with a message) when a line is not of the table's form or an id
// (or its pressed form) comes twice.
bool read_table(const char* path, std::vector<Line>* lines)
{
    std::ifstream in(path);
    if (!in)
    {
        std::fprintf(stderr, "make_bitmaps: cannot read %s\n", path);
        return false;
    }
    std::set<unsigned long> ids;
    std::string text;
    for (int number = 1; std::getline(in, text); number++)
    {
        std::istringstream words(text.substr(0, text.find('#')));
        std::string word;
        if (!(words >> word))
            continue;
        Line line;
        line.number = number;
        unsigned long size = 0;
        bool ok = parse_number(word, &line.id) && line.id > 0 && line.id <= kMaxId && words >> word &&
                  parse_number(word, &size) && size > 2 * kMargin && size <= 256;
        line.size = (int)size;
        for (Layer layer; ok && words >> word; line.layers.push_back(layer))
            ok = parse_layer(word, &layer);
        if (!ok || line.layers.empty())
        {
            std::fprintf(stderr, "%s:%d: want 'ID SIZE PICTURE[@X,Y]...', got: %s\n", path, number, text.c_str());
            return false;
        }
        if (!ids.insert(line.id).second || !ids.insert(line.id + 1).second)
        {
            std::fprintf(stderr, "%s:%d: bitmap %lu or its pressed form %lu is already in the table\n", path, number,
                         line.id, line.id + 1);
            return false;
        }
        lines->push_back(line);
    }
    return true;
}

// The icon of a line; a null image (with a message) when a picture cannot be read or does not
// fit the icon area.
QImage draw_icon(const Line& line, const char* table, const QString& theme)
{
    int area = line.size - 2 * kMargin;
    QImage icon(area, area, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter g(&icon);
    for (const Layer& layer : line.layers)
    {
        QString file = QDir(theme).filePath(QString::fromStdString(layer.path));
        QImage picture(file);
        if (picture.isNull())
        {
            std::fprintf(stderr, "make_bitmaps: cannot read %s (is the icon theme installed?)\n", qPrintable(file));
            return QImage();
        }
        QRect place(QPoint(layer.x, layer.y), picture.size());
        if (!icon.rect().contains(place))
        {
            std::fprintf(stderr, "%s:%d: %s (%d x %d at %d,%d) does not fit the %d x %d icon area\n", table,
                         line.number, layer.path.c_str(), picture.width(), picture.height(), layer.x, layer.y, area,
                         area);
            return QImage();
        }
        g.drawImage(place.topLeft(), picture);
    }
    return icon;
}

// The sunken face of a pressed button: a shaded, rounded square with a darker rim and a shadow
// along its inner top and left edges, all translucent so that it darkens any background.
void draw_sunken_face(QPainter& g, int size)
{
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
    g.fillPath(face, QColor(0, 0, 0, 38));
    g.setPen(QPen(QColor(0, 0, 0, 90), 1));
    g.drawPath(face);
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(QColor(0, 0, 0, 28));
    g.drawLine(3, 1, size - 4, 1);
    g.drawLine(1, 3, 1, size - 4);
}

bool write_bitmap(const QImage& icon, int size, bool pressed, const QString& path)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter g(&img);
        if (pressed)
            draw_sunken_face(g, size);
        int at = kMargin + (pressed ? 1 : 0);
        g.drawImage(at, at, icon);
    }
    if (!img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG"))
    {
        std::fprintf(stderr, "make_bitmaps: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: make_bitmaps TABLE THEME_DIR OUT_DIR\n");
        return 2;
    }
    std::vector<Line> lines;
    if (!read_table(argv[1], &lines))
        return 1;
    QString theme = QString::fromLocal8Bit(argv[2]);
    QDir out(QString::fromLocal8Bit(argv[3]));
    if (!out.mkpath("."))
    {
        std::fprintf(stderr, "make_bitmaps: cannot make %s\n", argv[3]);
        return 1;
    }
    for (const Line& line : lines)
    {
        QImage icon = draw_icon(line, argv[1], theme);
        if (icon.isNull() || !write_bitmap(icon, line.size, false, out.filePath(QString::number(line.id) + ".png")) ||
            !write_bitmap(icon, line.size, true, out.filePath(QString::number(line.id + 1) + ".png")))
            return 1;
    }
    return 0;
}
