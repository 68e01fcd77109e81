/*
 * Draws named symbols from an embedded SVG table in whatever colour and size is asked for. A name
 * leads to a table entry, then to a parsed renderer kept per name, then to a tinted image kept in
 * Qt's pixmap cache. Icons hold only a name and a colour, and their engine calls the same pixmap
 * and paint functions that other code can use directly. Unknown names get a placeholder drawing
 * instead of failing. The renderer map is shared static state without a lock, so all drawing
 * belongs on the main thread.
 */
#include "platform/SymbolIcons.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <memory>

namespace quillbrook::SymbolIcons {
namespace {

// Drawings on a 24 x 24 grid. Black (#000) is ink; red (#f00) cuts the ink
// away, which gives the ".fill" symbols their knocked-out marks without SVG
// masks (SVG Tiny has none).
struct Drawing {
  // The lookup key, matched exactly and with case.
  const char* name;
  // SVG elements without the outer svg tag. renderer() adds that tag, and the elements inherit its
  // defaults: no fill and a black, round-ended stroke of width 2.
  const char* body;
};

// The macros here are string literals that the compiler joins with their neighbours. This one has
// to switch off the stroke as well as set the fill, because the inherited outline would make the
// shape 1 unit larger on each side.
#define INK_FILL "fill=\"#000\" stroke=\"none\""
#define CUT_FILL "fill=\"#f00\" stroke=\"none\""
// Replaces only the stroke colour; the width stays at the inherited 2 unless the element sets its
// own.
#define CUT_STROKE "stroke=\"#f00\""
#define CIRCLE_FILL "<circle cx=\"12\" cy=\"12\" r=\"10\" " INK_FILL "/>"
// An exclamation mark cut out of whatever was drawn before it: a bar from y 7 to 13 and a dot
// centred at 16.6.
#define BANG_CUT                                                                                                       \
  "<path d=\"M12 7 v6\" " CUT_STROKE " stroke-width=\"2.4\"/><circle cx=\"12\" cy=\"16.6\" r=\"1.4\" " CUT_FILL "/>"
// Bare path data, to be placed inside a d attribute, unlike the macros that hold whole elements or
// attributes.
#define SHIELD "M12 2 L20 5 V11 C20 16.5 16.5 20.5 12 22 C7.5 20.5 4 16.5 4 11 V5 Z"

// Within a body, later elements paint over earlier ones, so a cut must come after the ink it
// removes. Use only pure black and pure red: tintedImage() tells them apart by the red channel,
// and any other colour with red in it would come out partly transparent. The order of entries
// affects only knownNames().
constexpr Drawing kDrawings[] = {
    {"arrow.clockwise", "<path d=\"M20 12 a8 8 0 1 1 -2.34 -5.66\"/><path d=\"M19 2.5 v5 h-5\"/>"},
    {"arrow.right.circle.fill",
     CIRCLE_FILL "<path d=\"M6.5 12 h10 M12.5 7.5 l4.5 4.5 l-4.5 4.5\" " CUT_STROKE " stroke-width=\"2.2\"/>"},
    {"arrow.up.arrow.down", "<path d=\"M8 20 V4 M4 8 l4 -4 l4 4 M16 4 v16 M12 16 l4 4 l4 -4\"/>"},
    {"arrowtriangle.down.fill", "<path d=\"M3.5 6.5 h17 l-8.5 12 z\" " INK_FILL "/>"},
    {"bolt.fill", "<path d=\"M13.5 1.5 L4 14 H11 L10 22.5 L20 9.5 H13 Z\" " INK_FILL "/>"},
    {"bubble.left.and.exclamationmark.bubble.right",
     "<path d=\"M3 3 h10 a1 1 0 0 1 1 1 v6 a1 1 0 0 1 -1 1 H7.5 L4.5 14 V11 H3 a1 1 0 0 1 -1 -1 V4 a1 1 0 0 1 1 -1 "
     "z\"/>"
     "<path d=\"M11 13 h9.5 a1 1 0 0 1 1 1 v5 a1 1 0 0 1 -1 1 H19.5 V22.5 L16.5 20 H11 a1 1 0 0 1 -1 -1 v-5 a1 1 0 0 1 "
     "1 -1 z\"/>"
     "<path d=\"M16 14.8 v2\" stroke-width=\"1.6\"/><circle cx=\"16\" cy=\"18.6\" r=\"0.6\" " INK_FILL "/>"},
    {"chart.bar.doc.horizontal", "<path d=\"M5 2 h10 l4 4 v16 h-14 z\"/><path d=\"M8 10 h8 M8 14 h5 M8 18 h7\"/>"},
    {"chart.bar.fill", "<rect x=\"3\" y=\"13\" width=\"4.5\" height=\"8\" rx=\"1\" " INK_FILL "/>"
                       "<rect x=\"9.75\" y=\"8\" width=\"4.5\" height=\"13\" rx=\"1\" " INK_FILL "/>"
                       "<rect x=\"16.5\" y=\"3\" width=\"4.5\" height=\"18\" rx=\"1\" " INK_FILL "/>"},
    {"checkmark", "<path d=\"M4 12.5 l5 5 l11 -11\" stroke-width=\"2.4\"/>"},
    {"checkmark.circle.fill", CIRCLE_FILL "<path d=\"M7.5 12.5 l3 3 l6 -7\" " CUT_STROKE " stroke-width=\"2.4\"/>"},
    {"checkmark.seal.fill",
     "<path d=\"M12.00 1.50 L14.23 3.69 L17.25 2.91 L18.08 5.92 L21.09 6.75 L20.31 9.77 L22.50 12.00 L20.31 14.23 "
     "L21.09 17.25 L18.08 18.08 L17.25 21.09 L14.23 20.31 L12.00 22.50 L9.77 20.31 L6.75 21.09 L5.92 18.08 L2.91 17.25 "
     "L3.69 14.23 L1.50 12.00 L3.69 9.77 L2.91 6.75 L5.92 5.92 L6.75 2.91 L9.77 3.69 Z\" " INK_FILL "/>"
     "<path d=\"M7.8 12.3 l3 3 l5.6 -6.4\" " CUT_STROKE " stroke-width=\"2.4\"/>"},
    {"checkmark.shield.fill", "<path d=\"" SHIELD "\" " INK_FILL "/><path d=\"M8.3 12 l2.6 2.6 l4.8 -5.4\" " CUT_STROKE
                              " stroke-width=\"2.2\"/>"},
    {"chevron.down", "<path d=\"M5.5 9 l6.5 6.5 l6.5 -6.5\" stroke-width=\"2.4\"/>"},
    {"chevron.left.forwardslash.chevron.right",
     "<path d=\"M7.5 6 L2 12 L7.5 18 M16.5 6 L22 12 L16.5 18 M14 4 L10 20\"/>"},
    {"chevron.right", "<path d=\"M9 5.5 l6.5 6.5 l-6.5 6.5\" stroke-width=\"2.4\"/>"},
    {"doc.on.clipboard", "<rect x=\"5\" y=\"4\" width=\"14\" height=\"18\" rx=\"2\"/><rect x=\"9\" y=\"2\" width=\"6\" "
                         "height=\"4\" rx=\"1\" " INK_FILL "/><path d=\"M9 11 h6 M9 15 h6\"/>"},
    {"doc.on.doc", "<rect x=\"8\" y=\"8\" width=\"12\" height=\"13\" rx=\"2\"/><path d=\"M16 8 V5 a2 2 0 0 0 -2 -2 H6 "
                   "a2 2 0 0 0 -2 2 v9 a2 2 0 0 0 2 2 h2\"/>"},
    {"dollarsign.circle.fill", CIRCLE_FILL
     "<path d=\"M14.6 8.6 C14.1 7.6 13.1 7 12 7 C10.4 7 9.5 8 9.5 9.2 C9.5 12 14.5 11 14.5 14.5 C14.5 16 13.3 17 12 17 "
     "C10.8 17 9.8 16.4 9.3 15.4 M12 5 v2 M12 17 v2\" " CUT_STROKE " stroke-width=\"1.8\"/>"},
    {"envelope.fill", "<rect x=\"2\" y=\"5\" width=\"20\" height=\"14\" rx=\"2\" " INK_FILL
                      "/><path d=\"M3 6.5 l9 6.5 l9 -6.5\" " CUT_STROKE " stroke-width=\"1.6\"/>"},
    {"exclamationmark.circle.fill", CIRCLE_FILL BANG_CUT},
    {"exclamationmark.octagon.fill", "<path d=\"M21.70 16.02 L16.02 21.70 L7.98 21.70 L2.30 16.02 L2.30 7.98 L7.98 "
                                     "2.30 L16.02 2.30 L21.70 7.98 Z\" " INK_FILL "/>" BANG_CUT},
    {"exclamationmark.triangle.fill",
     "<path d=\"M12 2.5 L22.5 20.5 H1.5 Z\" fill=\"#000\" stroke=\"#000\" stroke-width=\"1.5\"/>"
     "<path d=\"M12 8.5 v5.5\" " CUT_STROKE " stroke-width=\"2.2\"/><circle cx=\"12\" cy=\"17.2\" r=\"1.3\" " CUT_FILL
     "/>"},
    {"externaldrive.fill", "<rect x=\"2\" y=\"7\" width=\"20\" height=\"10\" rx=\"2.5\" " INK_FILL
                           "/><circle cx=\"17.5\" cy=\"12\" r=\"1.4\" " CUT_FILL "/><path d=\"M5.5 12 h6\" " CUT_STROKE
                           " stroke-width=\"1.5\"/>"},
    {"gearshape",
     "<path d=\"M21.76 9.82 L21.76 14.18 L19.11 14.68 L18.92 15.14 L20.44 17.36 L17.36 20.44 L15.14 18.92 L14.68 19.11 "
     "L14.18 21.76 L9.82 21.76 L9.32 19.11 L8.86 18.92 L6.64 20.44 L3.56 17.36 L5.08 15.14 L4.89 14.68 L2.24 14.18 "
     "L2.24 9.82 L4.89 9.32 L5.08 8.86 L3.56 6.64 L6.64 3.56 L8.86 5.08 L9.32 4.89 L9.82 2.24 L14.18 2.24 L14.68 4.89 "
     "L15.14 5.08 L17.36 3.56 L20.44 6.64 L18.92 8.86 L19.11 9.32 Z\" stroke-width=\"1.6\"/><circle cx=\"12\" "
     "cy=\"12\" r=\"3.2\"/>"},
    {"house", "<path d=\"M3 11 L12 3 L21 11 M5.5 9 V21 H10 V15 H14 V21 H18.5 V9\"/>"},
    {"house.fill",
     "<path d=\"M12 2.5 L22 11.5 L20.6 13 L19 11.6 V21 H14 V15 H10 V21 H5 V11.6 L3.4 13 L2 11.5 Z\" " INK_FILL "/>"},
    {"line.3.horizontal.decrease.circle", "<circle cx=\"12\" cy=\"12\" r=\"9.5\" stroke-width=\"1.8\"/><path d=\"M7 9 "
                                          "h10 M9 12.5 h6 M11 16 h2\" stroke-width=\"1.8\"/>"},
    {"line.3.horizontal.decrease.circle.fill",
     CIRCLE_FILL "<path d=\"M7 9 h10 M9 12.5 h6 M11 16 h2\" " CUT_STROKE " stroke-width=\"1.8\"/>"},
    {"list.bullet.rectangle",
     "<rect x=\"2.5\" y=\"4\" width=\"19\" height=\"16\" rx=\"2.5\"/><path d=\"M10 9 h8 M10 12 h8 M10 15 h8\" "
     "stroke-width=\"1.6\"/>"
     "<circle cx=\"6.5\" cy=\"9\" r=\"1\" " INK_FILL "/><circle cx=\"6.5\" cy=\"12\" r=\"1\" " INK_FILL
     "/><circle cx=\"6.5\" cy=\"15\" r=\"1\" " INK_FILL "/>"},
    {"lock.fill", "<path d=\"M8 11 V7.5 a4 4 0 0 1 8 0 V11\" stroke-width=\"2.2\"/><rect x=\"5\" y=\"10.5\" "
                  "width=\"14\" height=\"11\" rx=\"2\" " INK_FILL "/>"},
    {"lock.shield.fill",
     "<path d=\"" SHIELD "\" " INK_FILL "/><rect x=\"9\" y=\"11\" width=\"6\" height=\"5\" rx=\"1\" " CUT_FILL "/>"
     "<path d=\"M10.2 11 V9.6 a1.8 1.8 0 0 1 3.6 0 V11\" " CUT_STROKE " stroke-width=\"1.4\"/>"},
    {"magnifyingglass",
     "<circle cx=\"10\" cy=\"10\" r=\"6.5\" stroke-width=\"2.2\"/><path d=\"M15 15 l6 6\" stroke-width=\"2.6\"/>"},
    {"network", "<circle cx=\"12\" cy=\"12\" r=\"9.5\" stroke-width=\"1.6\"/><ellipse cx=\"12\" cy=\"12\" rx=\"4\" "
                "ry=\"9.5\" stroke-width=\"1.6\"/><path d=\"M2.5 12 h19 M4 7 h16 M4 17 h16\" stroke-width=\"1.6\"/>"},
    {"paperplane.fill", "<path d=\"M2 11 L22 2 L15 22 L11 13 Z\" " INK_FILL "/><path d=\"M11 13 L21 3\" " CUT_STROKE
                        " stroke-width=\"1.2\"/>"},
    {"pause.circle", "<circle cx=\"12\" cy=\"12\" r=\"9.5\" stroke-width=\"1.8\"/><path d=\"M10 8.5 v7 M14 8.5 v7\" "
                     "stroke-width=\"2.2\"/>"},
    {"play.circle.fill", CIRCLE_FILL "<path d=\"M9.5 7.5 L17 12 L9.5 16.5 Z\" " CUT_FILL "/>"},
    {"play.fill", "<path d=\"M7 3.5 L20.5 12 L7 20.5 Z\" fill=\"#000\" stroke=\"#000\" stroke-width=\"1.5\"/>"},
    {"scope",
     "<circle cx=\"12\" cy=\"12\" r=\"7\" stroke-width=\"1.8\"/><circle cx=\"12\" cy=\"12\" r=\"1.6\" " INK_FILL
     "/><path d=\"M12 1.5 v5 M12 17.5 v5 M1.5 12 h5 M17.5 12 h5\" stroke-width=\"1.8\"/>"},
    {"slider.horizontal.3",
     "<path d=\"M3 6 h18 M3 12 h18 M3 18 h18\" stroke-width=\"1.6\"/><circle cx=\"8\" cy=\"6\" r=\"2.4\" " INK_FILL "/>"
     "<circle cx=\"15.5\" cy=\"12\" r=\"2.4\" " INK_FILL "/><circle cx=\"10\" cy=\"18\" r=\"2.4\" " INK_FILL "/>"},
    {"snowflake", "<path d=\"M12 2 v20 M3.34 7 L20.66 17 M3.34 17 L20.66 7 M9 3.5 l3 2.5 l3 -2.5 M9 20.5 l3 -2.5 l3 "
                  "2.5\" stroke-width=\"1.8\"/>"},
    {"sparkles",
     "<path d=\"M10 2 Q11 9 18 10 Q11 11 10 18 Q9 11 2 10 Q9 9 10 2 Z\" " INK_FILL "/>"
     "<path d=\"M18.5 13 Q19 16.5 22.5 17 Q19 17.5 18.5 21 Q18 17.5 14.5 17 Q18 16.5 18.5 13 Z\" " INK_FILL "/>"
     "<path d=\"M19 1.5 Q19.3 3.7 21.5 4 Q19.3 4.3 19 6.5 Q18.7 4.3 16.5 4 Q18.7 3.7 19 1.5 Z\" " INK_FILL "/>"},
    {"square.and.arrow.up", "<path d=\"M8.5 9 H6.5 a1.5 1.5 0 0 0 -1.5 1.5 V19.5 a1.5 1.5 0 0 0 1.5 1.5 H17.5 a1.5 1.5 "
                            "0 0 0 1.5 -1.5 V10.5 a1.5 1.5 0 0 0 -1.5 -1.5 H15.5\"/>"
                            "<path d=\"M12 14 V2.5 M8 6.5 l4 -4 l4 4\"/>"},
    {"square.and.arrow.up.fill", "<rect x=\"4.5\" y=\"9\" width=\"15\" height=\"12.5\" rx=\"2\" " INK_FILL
                                 "/><path d=\"M12 9 V2.5 M8 6.5 l4 -4 l4 4\"/>"
                                 "<path d=\"M12 9 V14\" " CUT_STROKE "/>"},
    {"square.stack.3d.up.fill", "<path d=\"M12 2.5 L21 7.5 L12 12.5 L3 7.5 Z\" " INK_FILL
                                "/><path d=\"M3 12 L12 17 L21 12 M3 16.5 L12 21.5 L21 16.5\"/>"},
    {"stethoscope", "<path d=\"M5 2.5 H4 v6.5 a4.5 4.5 0 0 0 9 0 V2.5 h-1 M8.5 13.5 v2.5 a4.5 4.5 0 0 0 9 0 "
                    "v-2\"/><circle cx=\"17.5\" cy=\"12\" r=\"2.2\"/>"},
    {"stop.circle.fill", CIRCLE_FILL "<rect x=\"8\" y=\"8\" width=\"8\" height=\"8\" rx=\"1.2\" " CUT_FILL "/>"},
    {"stop.fill", "<rect x=\"4.5\" y=\"4.5\" width=\"15\" height=\"15\" rx=\"2.5\" " INK_FILL "/>"},
    {"trash",
     "<path d=\"M3.5 6 h17 M9 6 V3.5 h6 V6 M5.5 6 l1 15 h11 l1 -15 M10 10 v7 M14 10 v7\" stroke-width=\"1.8\"/>"},
    {"wand.and.stars",
     "<path d=\"M3 21 L14.5 9.5\" stroke-width=\"2.2\"/><path d=\"M14.5 9.5 l2.5 -2.5\" stroke-width=\"3.4\"/>"
     "<path d=\"M18.5 1.5 v4 M16.5 3.5 h4 M20.5 10 v3.5 M18.75 11.75 h3.5 M9.5 2 v3 M8 3.5 h3\" "
     "stroke-width=\"1.6\"/>"},
    {"waveform.path.ecg.rectangle",
     "<rect x=\"2\" y=\"4\" width=\"20\" height=\"16\" rx=\"3\" stroke-width=\"1.8\"/><path d=\"M5 12 h3 l2 -4 l3 8 l2 "
     "-4 h4\" stroke-width=\"1.8\"/>"},
    {"wrench.and.screwdriver.fill",
     "<path d=\"M4.5 19.5 L13 11\" stroke-width=\"3.4\"/><circle cx=\"15.8\" cy=\"8.2\" r=\"4.6\" " INK_FILL "/>"
     "<circle cx=\"17.6\" cy=\"6.4\" r=\"2.1\" " CUT_FILL "/><path d=\"M4.5 4.5 L11 11\" stroke-width=\"2\"/>"
     "<path d=\"M13.5 13.5 L19.5 19.5\" stroke-width=\"4\"/>"},
    {"xmark", "<path d=\"M6 6 L18 18 M18 6 L6 18\" stroke-width=\"2.4\"/>"},
    {"xmark.circle.fill",
     CIRCLE_FILL "<path d=\"M8.5 8.5 L15.5 15.5 M15.5 8.5 L8.5 15.5\" " CUT_STROKE " stroke-width=\"2.2\"/>"},
};

// A dashed box with a question mark. It is drawn in the same black ink as the table entries, so it
// is tinted and scaled like any other symbol.
constexpr const char* kPlaceholder =
    "<rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"3\" stroke-dasharray=\"3 2\" stroke-width=\"1.6\"/>"
    "<path d=\"M9.5 9.5 a2.5 2.5 0 1 1 3.5 2.3 c-0.7 0.3 -1 0.8 -1 1.5 v0.7\" stroke-width=\"1.6\"/>"
    "<circle cx=\"12\" cy=\"17\" r=\"1\" fill=\"#000\" stroke=\"none\"/>";

// A linear scan, which is enough because renderer() needs it only the first time a name is drawn.
const Drawing* findDrawing(const QString& name) {
  for (const Drawing& d : kDrawings)
    if (name == QLatin1String(d.name))
      return &d;
  return nullptr;
}

// Parses the SVG of a name once and keeps the renderer until the program ends. The map holds
// shared pointers, so a returned reference stays valid when later insertions move the map's
// entries.
QSvgRenderer& renderer(const QString& name) {
  // Main thread only, like every widget that asks for an icon.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
  auto found = renderers.find(name);
  if (found != renderers.end())
    return **found;
  const Drawing* drawing = findDrawing(name);
  // The view box sets the 24 x 24 coordinate system of the table. The stroke attributes given here
  // are the defaults that a body can override element by element.
  QByteArray svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\" "
      "fill=\"none\" stroke=\"#000\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">";
  svg += drawing ? drawing->body : kPlaceholder;
  svg += "</svg>";
  auto created = std::make_shared<QSvgRenderer>(svg);
  // Unknown names are stored too, each with its own placeholder renderer, so they are not searched
  // for again.
  renderers.insert(name, created);
  return *created;
}

// Renders the drawing at `pixels` and turns ink into `color`, cut-outs into
// transparency.
QImage tintedImage(const QString& name, const QColor& color, int pixels) {
  // Premultiplied storage matters for the tinting below: a red pixel's red channel then equals its
  // alpha, even on a half-covered edge.
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined content, and the drawing leaves its background untouched.
  image.fill(Qt::transparent);
  {
    // The inner block destroys the painter, and so finishes the drawing, before the pixels are
    // read and rewritten.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales the 24-unit grid to the whole image: at 48 pixels, a stroke of width 2 becomes 4
    // pixels wide.
    renderer(name).render(&painter, QRectF(0, 0, pixels, pixels));
  }
  const QRgb tint = color.rgba();
  const int tr = qRed(tint), tg = qGreen(tint), tb = qBlue(tint), ta = qAlpha(tint);
  for (int y = 0; y < pixels; ++y) {
    // The 32-bit format makes each scan line an array of QRgb values.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < pixels; ++x) {
      const QRgb p = line[x];
      // Solid black has alpha 255 and red 0, which gives 255; solid red has 255 and 255, which
      // gives 0. Where red half covers black, alpha 255 and red 128 give 127, so cut edges stay
      // smooth. The lower bound guards against rounding that leaves red just above alpha.
      const int coverage = std::max(0, qAlpha(p) - qRed(p)); // red marks cut-away coverage
      // Combines the shape's coverage with the tint's own opacity: coverage 128 and tint alpha 128
      // give 64.
      const int alpha = coverage * ta / 255;
      // The colour channels must be multiplied by alpha because the image is premultiplied. A tint
      // red of 200 at alpha 64 is stored as 50.
      line[x] = qRgba(tr * alpha / 255, tg * alpha / 255, tb * alpha / 255, alpha);
    }
  }
  return image;
}

// Draws on request rather than storing pixels, so one QIcon stays sharp at different sizes. The
// on/off state is ignored; the mode matters only through colorFor().
class SymbolIconEngine final : public QIconEngine {
public:
  SymbolIconEngine(QString name, QColor color) : name_(std::move(name)), color_(std::move(color)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // The namespace is needed here, since the member function paint hides the free one; the same
    // goes for pixmap below.
    SymbolIcons::paint(*painter, name_, colorFor(mode), rect);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    // Symbols are square, so the shorter side decides: a request for 32 x 16 gives a symbol of
    // logical size 16.
    return SymbolIcons::pixmap(name_, colorFor(mode), std::min(size.width(), size.height()));
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    QPixmap p = SymbolIcons::pixmap(name_, colorFor(mode), std::min(size.width(), size.height()), scale);
    return p;
  }

  // The copy belongs to the caller, as QIconEngine requires.
  QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }
  QString key() const override { return QStringLiteral("quillbrook.symbol"); }
  QString iconName() override { return name_; }

private:
  // Only the disabled mode looks different. It scales the colour's existing opacity, so 1.0
  // becomes 0.4 and 0.5 becomes 0.2; normal, active and selected icons share the plain colour.
  QColor colorFor(QIcon::Mode mode) const {
    QColor c = color_;
    if (mode == QIcon::Disabled)
      c.setAlphaF(c.alphaF() * 0.4f);
    return c;
  }

  QString name_;
  QColor color_;
};

} // namespace

// Lets a caller tell a real drawing from the placeholder, which the drawing functions return
// without any sign of failure.
bool hasSymbol(const QString& name) { return findDrawing(name) != nullptr; }

// Lists the names in table order.
QStringList knownNames() {
  QStringList names;
  for (const Drawing& d : kDrawings)
    names.append(QString::fromLatin1(d.name));
  return names;
}

// QIcon takes ownership of the engine. Nothing is drawn or looked up yet, so an unknown name shows
// up only as a placeholder when the icon is painted.
QIcon icon(const QString& name, const QColor& color) { return QIcon(new SymbolIconEngine(name, color)); }

QPixmap pixmap(const QString& name, const QColor& color, int logicalSize, qreal devicePixelRatio) {
  // Logical size 16 at ratio 1.5 gives 24 pixels. At least 1 is used because a QImage of size 0 is
  // null and cannot be painted on.
  const int pixels = std::max(1, qRound(logicalSize * devicePixelRatio));
  // The colour's alpha is part of the key, so the faded disabled form does not replace the normal
  // one.
  const QString key = QStringLiteral("qb-symbol:%1:%2:%3").arg(name, QString::number(color.rgba(), 16)).arg(pixels);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached))
    return cached;
  // Runs again if Qt has evicted the entry to stay within its cache limit; the parsed renderer is
  // still there, so only the drawing is repeated.
  QPixmap result = QPixmap::fromImage(tintedImage(name, color, pixels));
  result.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, result);
  return result;
}

void paint(QPainter& painter, const QString& name, const QColor& color, const QRectF& target) {
  // Fits the largest centred square into the target: in a 40 x 16 area the side is 16, with 12
  // left free on the left and right.
  const qreal side = std::min(target.width(), target.height());
  // An empty or inverted target draws nothing.
  if (side <= 0)
    return;
  const QRectF square(target.center().x() - side / 2, target.center().y() - side / 2, side, side);
  // Using the ratio of the device being painted on gives enough pixels for a high-density screen.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // A fractional side is rounded up, so a side of 15.2 uses a 16-unit pixmap scaled slightly down
  // rather than a smaller one stretched.
  const QPixmap p = pixmap(name, color, qCeil(side), dpr);
  // The source rectangle is in the pixmap's own pixels, not logical units: for side 16 at ratio 2,
  // all 32 x 32 pixels go into the 16 x 16 square.
  painter.drawPixmap(square, p, QRectF(QPointF(0, 0), QSizeF(p.size())));
}

} // namespace quillbrook::SymbolIcons
