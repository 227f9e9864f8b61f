/*
 * Plain value types for layout in points, with y growing downwards. A Rect stores only its origin
 * and size and works out its edges and centre on each call, so they cannot disagree with it.
 * Equality is exact on doubles, without tolerance.
 */
#pragma once
#include <cmath>

namespace platform {

// Geometry in points, origin at the top left, as the interface measures it.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Left and top edges are inside, right and bottom are not, so rectangles side by side never
    // both claim a point: with x 0 and width 10, 0 is inside and 10 is not.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// Insets of 5 all round turn 100 x 50 at (10, 10) into 90 x 40 at (15, 15). Insets larger than the
// rectangle give a negative size, which isEmpty reports as empty.
inline Rect insetRect(const Rect& r, const EdgeInsets& in) {
    return Rect(r.x() + in.left, r.y() + in.top, r.width() - in.left - in.right, r.height() - in.top - in.bottom);
}

// A 2-D affine transform; views use it for rotation.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform rotation(double radians) {
        AffineTransform t;
        t.a = std::cos(radians);
        t.b = std::sin(radians);
        t.c = -std::sin(radians);
        t.d = std::cos(radians);
        return t;
    }
    static AffineTransform scale(double sx, double sy) {
        AffineTransform t;
        t.a = sx;
        t.d = sy;
        return t;
    }
    // Exact comparison: a rotation by a full turn leaves a tiny rounding error in b and is not the
    // identity.
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    // The result lies within -pi to pi, so a rotation built with 3/2 pi reads back as about -pi/2.
    double rotationAngle() const { return std::atan2(b, a); }
    bool operator==(const AffineTransform&) const = default;
};

}  // namespace platform
