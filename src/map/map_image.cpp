/*
 * Draws a run's result grid as a picture and encodes such a picture as PNG. The second render_map
 * holds the one QPainter and works from back to front: title lines, cell colours, graticule, then
 * the colour bar. MapLayout converts between degrees, cells and pixels, so the cells, the lines
 * over them and the pixel lookup in cell_at all rest on the same map rectangle. The map's colours
 * and the bar both start from the grid's density_range, which is empty when no cell was written,
 * and each drawing step handles that case itself.
 */
#include "map/map_image.hpp"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace crustdens::map {

namespace {

// Liberation Sans (fonts-liberation2) is on every system the program is
// packaged for; Qt falls back to another sans face elsewhere.  Sizes are in
// pixels so that the picture does not depend on the screen's resolution.
QFont map_font(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

const QColor text_colour(30, 30, 30);

// "60°N", "0°", "120°W".
QString degree_label(int degrees, char positive, char negative) {
    // The sign is dropped here and comes back as the letter, so zero gets neither: -120 with 'E'
    // and 'W' gives "120°W".
    QString text = QString::number(std::abs(degrees)) + QChar(0x00b0);
    if (degrees > 0) text += QLatin1Char(positive);
    if (degrees < 0) text += QLatin1Char(negative);
    return text;
}

// The cells' colours, one pixel a cell, north up.
QImage cell_image(const ResultGrid& grid, const ColourScale& scale) {
    const int columns = grid.columns();
    const int rows = grid.rows();
    QImage cells(columns, rows, QImage::Format_RGB32);
    const float* density = grid.field(ResultGrid::density_field);
    for (int row = 0; row < rows; ++row) {
        auto* line = reinterpret_cast<QRgb*>(cells.scanLine(rows - 1 - row));
        for (int column = 0; column < columns; ++column) {
            const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                                      static_cast<std::size_t>(column);
            // The written test comes first, so the density of an unwritten cell never reaches the
            // scale.
            line[column] = grid.written(index) ? scale.colour(density[index]) : no_value_colour;
        }
    }
    return cells;
}

// The whole degrees between `low` and `high` on a step of `step`: the
// multiples inside them, with `ends` also those on them.
std::vector<int> multiples(double low, double high, int step, bool ends) {
    std::vector<int> values;
    // Starts at the first multiple not below `low`: for -25.5 and step 10, ceil(-2.55) is -2, so
    // the first value is -20. From -180 to 180 by 30 there are 13 values, or 11 when `ends` is
    // false.
    for (double k = std::ceil(low / step); k * step <= high; k += 1.0) {
        const double value = k * step;
        if (ends || (value > low && value < high)) values.push_back(static_cast<int>(value));
    }
    return values;
}

// The smallest step of whole degrees that cuts `extent` degrees into at most
// `most` intervals (and is no smaller than `least`).
int degree_step(double extent, int most, int least = 1) {
    // The steps must stay in ascending order, since the first that fits is returned. With `most`
    // 12, 360 degrees give 30, and 25 degrees give 5 because 25 / 2 is still 12.5 intervals.
    for (const int step : {1, 2, 5, 10, 15, 30, 60, 90, 180}) {
        if (step >= least && extent / step <= most) return step;
    }
    return 360;
}

// Lines every 30 degrees and labels every 60 degrees of longitude and 30 of
// latitude on the world map; steps that give about as many on a smaller one,
// the lines no closer than the cells.
void draw_graticule(QPainter& painter, const MapLayout& layout) {
    const QRect& map = layout.map;
    const double width = layout.east() - layout.west();
    const double height = layout.north() - layout.south();
    const double cell = std::max(layout.lattice.step_lon, layout.lattice.step_lat);
    // Rounding the cell size up keeps the lines at least a cell apart: cells of 1.5 degrees allow
    // no step below 2.
    const int line_step = degree_step(std::max(width, height), 12, static_cast<int>(std::ceil(cell)));
    // Passing line_step as the least step keeps labels from standing closer together than the
    // lines.
    const int lon_label_step = degree_step(width, 6, line_step);
    const int lat_label_step = degree_step(height, 6, line_step);
    painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
    // Multiples on the map's edges are left out here because the frame is drawn there; the labels
    // below do include them.
    for (const int lon : multiples(layout.west(), layout.east(), line_step, false)) {
        const int x = layout.x_of(lon);
        painter.drawLine(x, map.top(), x, map.bottom());
    }
    for (const int lat : multiples(layout.south(), layout.north(), line_step, false)) {
        const int y = layout.y_of(lat);
        painter.drawLine(map.left(), y, map.right(), y);
    }
    painter.setPen(QPen(text_colour, 1));
    // A one-pixel outline reaches one pixel past its rectangle at the right and bottom. Moving
    // only the left and top edges out by one therefore puts the frame just outside the map on all
    // four sides, covering no cell.
    painter.drawRect(map.adjusted(-1, -1, 0, 0));

    painter.setFont(map_font(12));
    for (const int lon : multiples(layout.west(), layout.east(), lon_label_step, true)) {
        const int x = layout.x_of(lon);
        painter.drawLine(x, map.bottom() + 1, x, map.bottom() + 5);
        painter.drawText(QRect(x - 40, map.bottom() + 6, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                         longitude_label(lon));
    }
    for (const int lat : multiples(layout.south(), layout.north(), lat_label_step, true)) {
        const int y = layout.y_of(lat);
        painter.drawLine(map.left() - 6, y, map.left() - 2, y);
        painter.drawText(QRect(map.left() - 58, y - 8, 50, 16), Qt::AlignRight | Qt::AlignVCenter,
                         degree_label(lat, 'N', 'S'));
    }
}

// Draws the bar from the grid's range, its end values, the ticks between them, the caption and the
// key for cells without a value.
void draw_bar(QPainter& painter, const MapLayout& layout, const ResultGrid& grid, const RunDescription& description) {
    const QRect& bar = layout.bar;
    const std::optional<std::pair<float, float>> range = grid.density_range();
    painter.setPen(text_colour);
    const QString caption = QString::fromStdString(density_type_text(description.density_type) + " [" +
                                                   description.density_unit + "]");
    // Without a range there is no scale to draw, so a notice takes the bar's place and the ticks,
    // caption and key are skipped.
    if (!range) {
        painter.setFont(map_font(15));
        painter.drawText(bar, Qt::AlignCenter, QStringLiteral("no cell written"));
        return;
    }
    const ColourScale scale(range->first, range->second);
    for (int x = 0; x < bar.width(); ++x) {
        // Dividing by width - 1 makes the last pixel column exactly 1; a bar one pixel wide would
        // divide by zero and takes the middle instead.
        const double t = bar.width() > 1 ? static_cast<double>(x) / (bar.width() - 1) : 0.5;
        // When the scale's ends coincide, the whole bar gets the one middle colour instead of a
        // gradient.
        painter.setPen(QColor::fromRgb(scale.high() > scale.low() ? viridis(t) : viridis(0.5)));
        painter.drawLine(bar.left() + x, bar.top(), bar.left() + x, bar.bottom());
    }
    painter.setPen(QPen(text_colour, 1));
    painter.drawRect(bar.adjusted(-1, -1, 0, 0));

    // The ends, to the density file's precision, beside the bar.
    painter.setFont(map_font(15, true));
    painter.drawText(QRect(bar.left() - 110, bar.top() - 4, 100, bar.height() + 8), Qt::AlignRight | Qt::AlignVCenter,
                     fixed_text(scale.low(), 3));
    // right() is the bar's last pixel, so an offset of 11 leaves the same gap of 10 pixels as on
    // the left side.
    painter.drawText(QRect(bar.right() + 11, bar.top() - 4, 100, bar.height() + 8), Qt::AlignLeft | Qt::AlignVCenter,
                     fixed_text(scale.high(), 3));

    // Ticks between them, labelled below.
    painter.setFont(map_font(13));
    const std::vector<double> ticks = bar_ticks(scale.low(), scale.high());
    int decimals = 0;
    // Takes the decimals from the tick spacing: 0.2 has a logarithm of about -0.7, floor -1, so
    // one decimal; 0.05 needs two; spacings of 1 or more need none. The 1e-9 keeps a spacing
    // computed a hair below 0.1 from getting a second decimal.
    if (ticks.size() >= 2) decimals = std::max(0, static_cast<int>(-std::floor(std::log10(ticks[1] - ticks[0]) + 1e-9)));
    for (const double tick : ticks) {
        // Uses the same width - 1 as the gradient, so a tick stands on the pixel column that was
        // coloured for its position.
        const int x = bar.left() + static_cast<int>(std::lround(scale.position(tick) * (bar.width() - 1)));
        painter.drawLine(x, bar.bottom() + 1, x, bar.bottom() + 6);
        painter.drawText(QRect(x - 40, bar.bottom() + 7, 80, 18), Qt::AlignHCenter | Qt::AlignTop,
                         fixed_text(tick, decimals));
    }
    painter.setFont(map_font(15));
    painter.drawText(QRect(bar.left() - 100, bar.bottom() + 28, bar.width() + 200, 22), Qt::AlignHCenter | Qt::AlignTop,
                     caption);

    // What grey means.
    const QRect swatch(bar.right() + 130, bar.top() + 3, 16, 16);
    painter.fillRect(swatch, QColor::fromRgb(no_value_colour));
    painter.drawRect(swatch.adjusted(-1, -1, 0, 0));
    painter.setFont(map_font(13));
    painter.drawText(QRect(swatch.right() + 6, swatch.top() - 4, 120, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("no value"));
}

}  // namespace

namespace {

// The first pixel of part `part` of `parts` equal parts of `pixels` pixels.
int part_start(long long part, long long parts, long long pixels) {
    // Multiplying before dividing spreads the remainder over the parts: 10 pixels in 3 parts start
    // at 0, 3 and 6, and part 3 gives the end, 10. Each part ends where the next starts, so there
    // are no gaps.
    return static_cast<int>(part * pixels / parts);
}

// The part of `parts` equal parts of `pixels` pixels that pixel `pixel`
// (from 0) lies in: the last part that starts at or before it.
int part_of(long long pixel, long long parts, long long pixels) {
    // The inverse of part_start, and both must change together. With 10 pixels in 3 parts, pixel 2
    // gives 8 / 10 = 0 and pixel 3 gives 11 / 10 = 1, matching the start at 3.
    return static_cast<int>(((pixel + 1) * parts - 1) / pixels);
}

}  // namespace

MapLayout::MapLayout(const CellLattice& cells) : lattice(cells) {
    const QRect box(60, 76, 1080, 540);
    const double width = east() - west();
    const double height = north() - south();
    // The smaller ratio lets both directions fit. The world gives min(1080 / 360, 540 / 180) = 3
    // pixels a degree; an area 20 degrees wide and 40 high gives 13.5, so a map of 270 x 540.
    const double scale = std::min(box.width() / width, box.height() / height);
    // The lower limit of 1 keeps a very narrow area visible and the divisor in part_of above zero.
    const int w = std::clamp(static_cast<int>(std::lround(width * scale)), 1, box.width());
    const int h = std::clamp(static_cast<int>(std::lround(height * scale)), 1, box.height());
    map = QRect(box.left() + (box.width() - w) / 2, box.top() + (box.height() - h) / 2, w, h);
}

QRect MapLayout::cell_rect(int column, int row) const {
    // Rows count from the south and pixels from the top, so the row is turned round before its
    // share of the height is taken.
    const int flipped = lattice.rows - 1 - row;
    const int left = map.left() + part_start(column, lattice.columns, map.width());
    const int right = map.left() + part_start(column + 1LL, lattice.columns, map.width());
    const int top = map.top() + part_start(flipped, lattice.rows, map.height());
    const int bottom = map.top() + part_start(flipped + 1LL, lattice.rows, map.height());
    // With more cells than pixels, neighbouring starts can coincide; such a cell still gets one
    // pixel, which it then shares with a neighbour.
    return {left, top, std::max(1, right - left), std::max(1, bottom - top)};
}

std::optional<std::pair<int, int>> MapLayout::cell_at(QPoint pixel) const {
    // This test also keeps the offsets below within the map's width and height, which is what
    // keeps the column and row inside the lattice.
    if (!map.contains(pixel)) return std::nullopt;
    const int column = part_of(pixel.x() - map.left(), lattice.columns, map.width());
    const int row = lattice.rows - 1 - part_of(pixel.y() - map.top(), lattice.rows, map.height());
    return std::make_pair(column, row);
}

// The result is not limited to the map: the east edge gives left + width, one past the last map
// pixel, which is where the frame runs.
int MapLayout::x_of(double lon) const {
    return map.left() + static_cast<int>(std::lround((lon - west()) * map.width() / (east() - west())));
}

int MapLayout::y_of(double lat) const {
    return map.top() + static_cast<int>(std::lround((north() - lat) * map.height() / (north() - south())));
}

std::vector<double> bar_ticks(double low, double high, int wanted) {
    std::vector<double> ticks;
    // Written as a negated comparison so that NaN ends are refused too; an empty or reversed range
    // gives no ticks.
    if (!(high > low) || wanted < 1) return ticks;
    const double rough = (high - low) / wanted;
    // The power of ten at or below the rough step. For 2.5 to 3.3 with 5 wanted, the rough step is
    // 0.16 and the magnitude 0.1.
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    // The round step whose number of intervals is nearest to the wish.
    double step = magnitude;
    // In that example 0.1 gives 8 intervals and 0.2 gives 4, so 0.2 wins and the ticks are 2.6,
    // 2.8, 3.0 and 3.2. On a tie the smaller step stays.
    for (const double factor : {2.0, 5.0, 10.0}) {
        const double candidate = factor * magnitude;
        if (std::abs((high - low) / candidate - wanted) < std::abs((high - low) / step - wanted)) step = candidate;
    }
    // Ticks closer to an end than a tenth of the bar would crowd its number.
    const double margin = 0.1 * (high - low);
    // Each tick is computed as k * step instead of by adding up steps, so rounding errors do not
    // accumulate.
    for (double k = std::ceil(low / step); k * step <= high; k += 1.0) {
        const double tick = k * step;
        if (tick - low >= margin && high - tick >= margin) ticks.push_back(tick);
    }
    return ticks;
}

QString longitude_label(int lon) {
    // Into -180 .. 179, the turn of 360 degrees taken off.
    const int east = ((lon + 180) % 360 + 360) % 360 - 180;
    // The remainder keeps the sign of a negative operand, hence the second added turn above: 190
    // becomes -170, "170°W", and -190 becomes 170, "170°E". The meridian at 180 arrives as -180
    // and takes no letter.
    return east == -180 ? QStringLiteral("180") + QChar(0x00b0) : degree_label(east, 'E', 'W');
}

QString fixed_text(double value, int decimals) {
    // No "-0.00" for a tick at zero computed as a tiny negative number.
    if (std::abs(value) < 0.5 * std::pow(10.0, -decimals)) value = 0.0;
    // The largest double has 309 digits before the point, so with sign and point there is room for
    // 89 decimals.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating zero, so the length has to be passed along.
    return QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
}

ColourScale scale_of(const ResultGrid& grid) {
    const auto range = grid.density_range();
    // The 0 to 0 scale only fills the return value: without a written cell, cell_image never asks
    // it for a colour.
    return range ? ColourScale(range->first, range->second) : ColourScale(0.0, 0.0);
}

QImage render_map(const ResultGrid& grid, const RunDescription& description, const RunOutcome& outcome) {
    return render_map(grid, description, outcome, MapLayout(grid.lattice()));
}

QImage render_map(const ResultGrid& grid, const RunDescription& description, const RunOutcome& outcome,
                  const MapLayout& layout) {
    QImage image(layout.image, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so the background must be filled before anything is
    // drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // Without smoothing, the one-pixel cells are enlarged into blocks with sharp edges instead of
    // blending into their neighbours.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    painter.setPen(text_colour);
    painter.setFont(map_font(20, true));
    painter.drawText(QRect(0, 10, layout.image.width(), 28), Qt::AlignHCenter | Qt::AlignVCenter,
                     QString::fromStdString(result_title(description)));
    painter.setFont(map_font(16));
    const QString weighted =
        outcome.weighted_density
            ? QStringLiteral("Volume weighted density: ") + fixed_text(*outcome.weighted_density, 4) +
                  QLatin1Char(' ') + QString::fromStdString(description.density_unit)
            : QStringLiteral("Volume weighted density: no cell written");
    painter.drawText(QRect(0, 40, layout.image.width(), 24), Qt::AlignHCenter | Qt::AlignVCenter, weighted);

    // Stretches the small cell image over the map rectangle. It must come before the graticule,
    // whose translucent lines would otherwise be painted over.
    painter.drawImage(layout.map, cell_image(grid, scale_of(grid)));
    draw_graticule(painter, layout);
    draw_bar(painter, layout, grid, description);
    // Ends painting before the image is returned, since the painter itself would live on until
    // after the return value is made.
    painter.end();
    return image;
}

QByteArray encode_png(const QImage& image, const RunDescription& description) {
    // The text entries go into a copy, which leaves the caller's image unchanged.
    QImage tagged = image;
    tagged.setText(QStringLiteral("Title"), QString::fromStdString(result_title(description)));
    tagged.setText(QStringLiteral("Software"), QString::fromStdString(program_text(description)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A failed write gives an empty array, which is the only sign of failure the caller gets.
    if (!writer.write(tagged)) return {};
    return bytes;
}

}  // namespace crustdens::map
