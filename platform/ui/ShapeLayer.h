#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {

// A path as a shape layer records it: moves, straight lines and ovals, in layer coordinates.
struct BezierPath {
    struct Element {
        enum class Kind { MoveTo, LineTo, Oval };
        Kind kind = Kind::MoveTo;
        Point point;  // MoveTo, LineTo
        Rect rect;    // Oval
        bool operator==(const Element&) const = default;
    };
    std::vector<Element> elements;

    void moveTo(Point p) { elements.push_back({Element::Kind::MoveTo, p, {}}); }
    void lineTo(Point p) { elements.push_back({Element::Kind::LineTo, p, {}}); }
    static BezierPath line(Point from, Point to) {
        BezierPath path;
        path.moveTo(from);
        path.lineTo(to);
        return path;
    }
    static BezierPath ovalInRect(Rect rect) {
        BezierPath path;
        path.elements.push_back({Element::Kind::Oval, {}, rect});
        return path;
    }
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// A layer that fills and strokes a path.
class ShapeLayer : public Layer {
public:
    Rect frame;
    BezierPath path;
    double lineWidth = 1;
    LineCap lineCap = LineCap::Butt;
    LineJoin lineJoin = LineJoin::Miter;
    // The platform fills black and strokes nothing unless told otherwise.
    std::optional<Color> fillColor = Color::black();
    std::optional<Color> strokeColor;
};

// A layer whose contents are an image drawn into its frame.
class ImageLayer : public Layer {
public:
    Rect frame;
    std::shared_ptr<Image> contents;
};

}  // namespace platform
