// The toolbar pictures: small signs in dark blue drawn without antialiasing
// on a transparent 16 x 16 image, with a little colour where it tells the
// command apart (red marks, white paper, light blue fills).
#include "platform/ui/ui_pictures.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

#include <cmath>

namespace {

// Each call to ui_button_image paints one picture from scratch: it clears a small image, sets the
// pen and hands the painter to draw, whose switch picks the strokes. Recurring shapes such as a
// sheet, a dashed frame or an arrowhead come from helpers that paint with whatever pen is current,
// so a case sets the colour before calling them. Pen and brush changes may be left behind because
// the painter serves a single picture. ui_button_icon wraps the same image as an icon.
const QColor kInk(0, 0, 128);
const QColor kMark(192, 0, 0);
const QColor kPaper(255, 255, 255);
const QColor kFill(160, 184, 232);

// A sheet of paper with a folded corner, its outline inside (x, y, w, h).
void page(QPainter& p, int x, int y, int w, int h) {
    // The last column and row belong to the sheet, so (1, 1, 10, 14) ends at x 10 and y 14.
    // QPainter's drawRect with a one-pixel pen would reach one pixel further each way.
    const int r = x + w - 1, b = y + h - 1;
    QPolygon outline({QPoint(x, y), QPoint(r - 3, y), QPoint(r, y + 3), QPoint(r, b), QPoint(x, b)});
    p.setBrush(kPaper);
    p.drawPolygon(outline);
    p.drawLine(r - 3, y, r - 3, y + 3);
    p.drawLine(r - 3, y + 3, r, y + 3);
    p.setBrush(Qt::NoBrush);
}

// A rectangle of alternating two-pixel dashes, outline inside (x, y, w, h).
void dashed_rect(QPainter& p, int x, int y, int w, int h) {
    const int r = x + w - 1, b = y + h - 1;
    // Counts pixels round the whole frame and is not reset at corners, so the dashes run on from
    // side to side: 0 and 1 are drawn, 2 and 3 skipped.
    int n = 0;
    auto dot = [&](int px, int py) {
        if ((n++ / 2) % 2 == 0) p.drawPoint(px, py);
    };
    // Each side stops short of its far corner, which the next side draws, so no corner is counted
    // twice. A 14 x 10 frame gives 44 steps, a multiple of four, and the pattern closes without a
    // seam.
    for (int i = x; i < r; ++i) dot(i, y);
    for (int i = y; i < b; ++i) dot(r, i);
    for (int i = r; i > x; --i) dot(i, b);
    for (int i = b; i > y; --i) dot(x, i);
}

// A filled arrowhead with its tip at (x, y), pointing along (dx, dy).
void arrowhead(QPainter& p, int x, int y, int dx, int dy, int size) {
    const QPoint tip(x, y);
    const QPoint back(x - dx * size, y - dy * size);
    // The direction turned by a right angle, giving half the base. Tip (3, 11) pointing down with
    // size 3 has its base from (0, 8) to (6, 8).
    const QPoint side(-dy * size, dx * size);
    p.setBrush(p.pen().color());
    p.drawPolygon(QPolygon({tip, back + side, back - side}));
    p.setBrush(Qt::NoBrush);
}

// Two thirds of a circle turning to the left (counter-clockwise over the
// top) or to the right, its arrowhead pointing down at the end.
void turn(QPainter& p, bool left) {
    const QRect circle(3, 3, 10, 10);
    if (left) {
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // From -60 over 240 degrees the arc ends at 180, the point (3, 8), which is the middle of
        // the arrowhead's base.
        p.drawArc(circle, -60 * 16, 240 * 16);
        arrowhead(p, 3, 11, 0, 1, 3);
    } else {
        // The negative span runs clockwise from 240 degrees to 0, ending at (13, 8), again the
        // middle of the arrowhead's base.
        p.drawArc(circle, 240 * 16, -240 * 16);
        arrowhead(p, 13, 11, 0, 1, 3);
    }
}

// A magnifying glass, with a plus or a minus in its lens.
void magnifier(QPainter& p, bool plus) {
    p.drawEllipse(1, 1, 10, 10);
    p.drawLine(3, 6, 9, 6);
    if (plus) p.drawLine(6, 3, 6, 9);
    // The thick pen is set only after the lens and its sign, which keep the thin one. It is not
    // put back, so anything drawn after this call would be thick too.
    p.setPen(QPen(kInk, 2));
    p.drawLine(11, 11, 14, 14);
}

// A short red stroke of a pen in the lower right corner: "markups".
void markup_mark(QPainter& p) {
    p.setPen(QPen(kMark, 1));
    p.drawLine(9, 15, 15, 9);
    p.drawLine(10, 15, 15, 10);
    p.setPen(QPen(kInk, 1));
}

// Centres a short Latin-1 text on the picture; the size is set in pixels, so the screen's
// resolution does not change how much of the 16 pixels it fills.
void glyph(QPainter& p, const char* text) {
    QFont f = p.font();
    f.setPixelSize(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(text));
}

// Expects a one-pixel kInk pen and no brush, as ui_button_image sets them up. Within a case later
// strokes cover earlier ones, so the order matters.
void draw(QPainter& p, ui_picture picture) {
    switch (picture) {
        case UI_PICTURE_OPEN:
            p.drawRect(2, 5, 12, 8);
            p.drawLine(2, 5, 5, 2);
            p.drawLine(5, 2, 8, 5);
            break;
        case UI_PICTURE_CLOSE:
            page(p, 1, 1, 10, 14);
            // Changed only after page, which would otherwise outline the sheet in red.
            p.setPen(QPen(kMark, 2));
            p.drawLine(8, 8, 14, 14);
            p.drawLine(14, 8, 8, 14);
            break;
        case UI_PICTURE_SAVE:
            p.drawRect(2, 2, 12, 12);
            p.fillRect(5, 2, 6, 4, kInk);
            break;
        case UI_PICTURE_PRINT:
            p.drawRect(2, 6, 12, 6);
            p.drawRect(4, 2, 8, 4);
            break;
        case UI_PICTURE_SCALE_FIT:
            glyph(p, "F");
            break;
        case UI_PICTURE_SCALE_WIDTH:
            glyph(p, "W");
            break;
        case UI_PICTURE_SCALE_HEIGHT:
            glyph(p, "H");
            break;
        case UI_PICTURE_SCALE_100:
            glyph(p, "1:1");
            break;
        case UI_PICTURE_ZOOM_MODE:
            p.drawEllipse(2, 2, 8, 8);
            p.drawLine(9, 9, 14, 14);
            break;
        case UI_PICTURE_ZOOM_IN:
            magnifier(p, true);
            break;
        case UI_PICTURE_ZOOM_OUT:
            magnifier(p, false);
            break;
        case UI_PICTURE_PAN_MODE:
            p.drawLine(8, 1, 8, 15);
            p.drawLine(1, 8, 15, 8);
            break;
        case UI_PICTURE_PREVIOUS:
            p.setBrush(kInk);
            p.drawPolygon(QPolygon({QPoint(11, 3), QPoint(4, 8), QPoint(11, 13)}));
            break;
        case UI_PICTURE_NEXT:
            p.setBrush(kInk);
            p.drawPolygon(QPolygon({QPoint(5, 3), QPoint(12, 8), QPoint(5, 13)}));
            break;
        case UI_PICTURE_CROP:
            p.drawLine(4, 1, 4, 12);
            p.drawLine(1, 12, 12, 12);
            p.drawLine(4, 4, 15, 4);
            p.drawLine(12, 4, 12, 15);
            break;
        case UI_PICTURE_SHOW_HOTSPOTS:
            p.drawRect(3, 3, 10, 10);
            p.drawPoint(8, 8);
            break;
        case UI_PICTURE_ROTATE_LEFT:
            turn(p, true);
            break;
        case UI_PICTURE_ROTATE_RIGHT:
            turn(p, false);
            break;
        case UI_PICTURE_COPY:
            page(p, 1, 1, 9, 11);
            // The white fill of the second sheet hides the part of the first beneath it, so this
            // one lies in front.
            page(p, 6, 4, 9, 11);
            break;
        case UI_PICTURE_PASTE:
            p.setBrush(kFill);
            p.drawRect(1, 2, 10, 12);
            p.setBrush(Qt::NoBrush);
            p.fillRect(4, 1, 5, 3, kInk);
            page(p, 6, 6, 9, 10);
            break;
        case UI_PICTURE_UNDO:
            arrowhead(p, 1, 6, -1, 0, 4);
            p.drawLine(2, 6, 10, 6);
            // The right half of a circle, clockwise from its top at y 6 to its bottom at y 13,
            // joining the two straight lines.
            p.drawArc(QRect(7, 6, 7, 7), 90 * 16, -180 * 16);
            p.drawLine(10, 13, 5, 13);
            break;
        case UI_PICTURE_SELECT_RECTANGLE:
            dashed_rect(p, 1, 3, 14, 10);
            break;
        case UI_PICTURE_SELECT_SECTION:
            p.drawRect(4, 1, 7, 13);
            // dashed_rect draws with the current pen, so the colour is set between the solid frame
            // and the dashes.
            p.setPen(QPen(kMark, 1));
            dashed_rect(p, 1, 5, 14, 6);
            break;
        case UI_PICTURE_SELECT_MARKUP:
            p.setBrush(kPaper);
            p.drawPolygon(QPolygon({QPoint(4, 1), QPoint(4, 13), QPoint(7, 10), QPoint(9, 14), QPoint(11, 13),
                                    QPoint(9, 9), QPoint(13, 9)}));
            break;
        case UI_PICTURE_LINE:
            p.drawLine(2, 13, 13, 2);
            // Three-pixel squares centred on the line's ends, (2, 13) and (13, 2), drawn last to
            // cover them.
            p.fillRect(1, 12, 3, 3, kMark);
            p.fillRect(12, 1, 3, 3, kMark);
            break;
        case UI_PICTURE_RECTANGLE:
            p.drawRect(2, 4, 11, 8);
            break;
        case UI_PICTURE_TEXT:
            p.drawLine(3, 14, 7, 2);
            p.drawLine(8, 2, 12, 14);
            p.drawLine(7, 2, 8, 2);
            p.drawLine(5, 9, 10, 9);
            p.drawLine(2, 14, 4, 14);
            p.drawLine(11, 14, 13, 14);
            break;
        case UI_PICTURE_ARROW:
            p.drawLine(2, 13, 10, 5);
            // The base of this head is centred on (11, 4), the next diagonal pixel after the
            // shaft's end at (10, 5).
            arrowhead(p, 14, 1, 1, -1, 3);
            break;
        case UI_PICTURE_ELLIPSE:
            p.drawEllipse(1, 4, 13, 8);
            break;
        case UI_PICTURE_POLYGON:
            p.setBrush(kFill);
            p.drawPolygon(QPolygon({QPoint(2, 12), QPoint(5, 2), QPoint(13, 5), QPoint(11, 13)}));
            break;
        case UI_PICTURE_POLYLINE:
            p.drawPolyline(QPolygon({QPoint(1, 12), QPoint(5, 3), QPoint(9, 11), QPoint(14, 3)}));
            break;
        case UI_PICTURE_SYMBOLS: {
            QPolygon star;
            for (int i = 0; i < 10; ++i) {
                // Ten corners 36 degrees apart, starting straight up because y grows downwards.
                // Even ones lie at radius 7 and odd ones at 3: the first rounds to (8, 2), the
                // second to (9, 6).
                const double a = -M_PI / 2 + i * M_PI / 5;
                const double r = i % 2 ? 3.0 : 7.0;
                star << QPoint(static_cast<int>(std::lround(7.5 + r * std::cos(a))),
                               static_cast<int>(std::lround(8.5 + r * std::sin(a))));
            }
            p.setBrush(kFill);
            p.drawPolygon(star);
            break;
        }
        case UI_PICTURE_MEASUREMENT:
            p.setBrush(QColor(255, 232, 144));
            p.drawRect(0, 5, 15, 6);
            // Ticks at every second pixel from 2 to 14; those at 4, 8 and 12 reach one pixel
            // lower.
            for (int x = 2; x < 15; x += 2) p.drawLine(x, 5, x, x % 4 == 0 ? 8 : 7);
            break;
        case UI_PICTURE_FORMATION_TOP:
            p.drawPolyline(QPolygon(
                {QPoint(4, 0), QPoint(6, 3), QPoint(3, 6), QPoint(7, 9), QPoint(4, 12), QPoint(6, 15)}));
            p.setPen(QPen(kMark, 1));
            p.drawLine(0, 7, 15, 7);
            p.setBrush(kMark);
            p.drawPolygon(QPolygon({QPoint(10, 6), QPoint(10, 2), QPoint(14, 4)}));
            break;
        case UI_PICTURE_HYPERLINK:
            p.drawRoundedRect(QRect(1, 5, 8, 5), 2, 2);
            p.drawRoundedRect(QRect(6, 6, 8, 5), 2, 2);
            break;
        case UI_PICTURE_PASTE_PICTURE:
            p.setBrush(kPaper);
            p.drawRect(1, 2, 13, 11);
            p.setBrush(kFill);
            p.drawPolygon(
                QPolygon({QPoint(2, 12), QPoint(6, 6), QPoint(9, 10), QPoint(11, 8), QPoint(13, 12)}));
            p.fillRect(10, 4, 2, 2, kMark);
            break;
        case UI_PICTURE_SAVE_MARKUPS:
            // The shape of UI_PICTURE_SAVE moved one pixel left and up, leaving more room for the
            // red stroke.
            p.drawRect(1, 1, 12, 12);
            p.fillRect(4, 1, 6, 4, kInk);
            markup_mark(p);
            break;
        case UI_PICTURE_RESTORE_MARKUPS:
            p.drawRect(1, 5, 12, 8);
            p.drawLine(1, 5, 4, 2);
            p.drawLine(4, 2, 7, 5);
            markup_mark(p);
            break;
        case UI_PICTURE_COLOR_MANAGEMENT:
            p.setBrush(QColor(224, 48, 48));
            p.drawEllipse(0, 0, 9, 9);
            p.setBrush(QColor(48, 176, 48));
            p.drawEllipse(6, 0, 9, 9);
            // Painted last, so the blue disc covers the other two where they overlap.
            p.setBrush(QColor(48, 80, 224));
            p.drawEllipse(3, 6, 9, 9);
            break;
        // Neither value has a picture; the image stays fully transparent.
        case UI_PICTURE_NONE:
        case UI_PICTURE_COUNT:
            break;
    }
}

}  // namespace

QImage ui_button_image(ui_picture picture) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(kInk, 1));
    draw(p, picture);
    return image;
}

// QPixmap needs the GUI application object to exist, so call this only after it is created. The
// picture is painted anew on each call.
QIcon ui_button_icon(ui_picture picture) {
    return QIcon(QPixmap::fromImage(ui_button_image(picture)));
}
