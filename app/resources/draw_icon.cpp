// Draws the program's icon at every shipped size into the folder given as
// the first argument. Run by hand when the picture changes:
//   g++ -std=c++20 -fPIC draw_icon.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_icon
//   QT_QPA_PLATFORM=offscreen /tmp/draw_icon app/resources/icons
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

static QImage Draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, size > 16);
    const double s = size / 16.0;

    // A rounded teal tile ...
    QRectF tile(0.5 * s, 0.5 * s, 15 * s, 15 * s);
    QLinearGradient g(tile.topLeft(), tile.bottomLeft());
    g.setColorAt(0, QColor(0x2a, 0x9d, 0x8f));
    g.setColorAt(1, QColor(0x1d, 0x6f, 0x66));
    p.setPen(QPen(QColor(0x14, 0x4d, 0x47), size > 16 ? 0.6 * s : 1));
    p.setBrush(g);
    p.drawRoundedRect(tile, 3 * s, 3 * s);

    // ... with a white arrow coming down into a tray.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath arrow;
    arrow.moveTo(6.5 * s, 2.5 * s);
    arrow.lineTo(9.5 * s, 2.5 * s);
    arrow.lineTo(9.5 * s, 6.5 * s);
    arrow.lineTo(12 * s, 6.5 * s);
    arrow.lineTo(8 * s, 10.5 * s);
    arrow.lineTo(4 * s, 6.5 * s);
    arrow.lineTo(6.5 * s, 6.5 * s);
    arrow.closeSubpath();
    p.drawPath(arrow);
    QPainterPath tray;
    tray.moveTo(3 * s, 10 * s);
    tray.lineTo(4.5 * s, 10 * s);
    tray.lineTo(4.5 * s, 12 * s);
    tray.lineTo(11.5 * s, 12 * s);
    tray.lineTo(11.5 * s, 10 * s);
    tray.lineTo(13 * s, 10 * s);
    tray.lineTo(13 * s, 13.5 * s);
    tray.lineTo(3 * s, 13.5 * s);
    tray.closeSubpath();
    p.setBrush(QColor(0xff, 0xd1, 0x66));
    p.drawPath(tray);
    return image;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        if (!Draw(size).save(QString("%1/tavro-%2.png").arg(argv[1]).arg(size)))
            return 1;
    return 0;
}
