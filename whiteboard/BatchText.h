#pragma once

// The whiteboard's batch text: the drawing made during one tick, before compression, alike in both
// directions. It is the colour prefix followed by drawing items in the order they happened:
//
//   000000255        colour prefix: red + 256 * green + 65536 * blue in decimal, "0"-padded to 9 characters;
//                    it gives the colour of every line in the batch
//   |15,30           a point of the current stroke: x and y in twips of the board (15 a pixel), each the
//                    shortest decimal text of its single-precision value
//   |-1,-1           pen up: the next point starts a new stroke
//   cls              clear the board, once the batch's points are drawn
//
// Example, colour 255, a press and two points: 000000255|-1,-1|15,30|30,45
//
// Nothing frames the items: "cls" follows whatever came before it ("|15,30cls|30,45").

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace tellux::batch {

inline constexpr qsizetype kPrefixLength = 9;
inline constexpr QByteArrayView kPenUp = "|-1,-1";
inline constexpr QByteArrayView kClear = "cls";

// A person draws a few hundred points in one tick. Points of a received batch beyond this many are not
// drawn, so that one hostile batch cannot hold the window up.
inline constexpr qsizetype kMaxPoints = 16384;

// The prefix of a batch drawn in color.
QByteArray colorPrefix(qint32 color);
// The item of a point at x, y (twips).
QByteArray pointItem(float x, float y);

// A coordinate as the board keeps it: the nearest whole twip (a half going to the even neighbour), held
// within 16 bits.
qint16 toTwips(double value);

struct Point {
    qint16 x = 0;
    qint16 y = 0;
    // A -1 in either coordinate lifts the pen.
    bool penUp() const { return x == -1 || y == -1; }
    friend bool operator==(const Point&, const Point&) = default;
};

struct Batch {
    // The number at the start of the prefix, rounded; only its low 24 bits are a colour.
    qint32 color = 0;
    std::vector<Point> points;
    // "cls" anywhere in the text: the board is cleared after the points are drawn.
    bool clear = false;
    // Points were left out: the text went on after a malformed item, or beyond maxPoints.
    bool cut = false;
};

// Reads a batch text. A text of fewer than 10 characters has no points. Points are read up to the first
// malformed item (one that is not x "," y followed by nothing but "cls"), at most maxPoints of them.
Batch parse(QByteArrayView text, qsizetype maxPoints = kMaxPoints);

} // namespace tellux::batch
