// The map picture of a run: each cell's density on an equirectangular map
// of its lattice's area (for CRUST1.0 the world), a colour bar, a title and
// the run's volume-weighted density.
//
// Drawn with QtGui alone (QImage and QPainter), so that a program without a
// window can draw it; text needs a QGuiApplication (see MapApplication).
// Numbers are written with a point as decimal mark whatever the locale.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "app/cell_sink.hpp"
#include "app/result_grid.hpp"
#include "map/colour_scale.hpp"

namespace crustdens::map {

// Where things are in the picture.  The map shows the area of the grid's
// lattice, north up, in the box of the world map (1080 x 540 pixels at
// (60, 76)): as large as fits with a degree of longitude as wide as a degree
// of latitude is high, centred in the box.  For CRUST1.0 that is the whole
// box, every cell a square of 3 pixels, longitude -180 at the left edge.
// A cell's pixels are those from the map's edge at its share of the map,
// column * width / columns, to the next column's (rows likewise).
struct MapLayout {
    MapLayout() : MapLayout(CellLattice::crust1()) {}
    explicit MapLayout(const CellLattice& lattice);

    QSize image{1200, 780};
    QRect map;
    QRect bar{300, 668, 600, 22};
    CellLattice lattice;

    // The pixels of the cell in grid column `column` and row `row` (row 0
    // south).
    QRect cell_rect(int column, int row) const;
    // The grid column and row of the cell under a pixel, if it is on the map.
    std::optional<std::pair<int, int>> cell_at(QPoint pixel) const;
    // The outer edges of the lattice, degrees.
    double west() const { return lattice.lon0 - 0.5 * lattice.step_lon; }
    double east() const { return west() + lattice.step_lon * lattice.columns; }
    double south() const { return lattice.lat0 - 0.5 * lattice.step_lat; }
    double north() const { return south() + lattice.step_lat * lattice.rows; }
    // The pixel column of a longitude and the pixel row of a latitude on the
    // map, nearest.
    int x_of(double lon) const;
    int y_of(double lat) const;
};

// Tick values inside low .. high on a 1, 2 or 5 x 10^k step that cuts the
// range into about `wanted` intervals, leaving the ends free for their own
// numbers.
std::vector<double> bar_ticks(double low, double high, int wanted = 5);

// The label of a meridian at `lon` whole degrees east, on any turn of the
// globe (a region across 180 degrees runs on to 190 and beyond): "0°",
// "60°E", "175°W", "180°".
QString longitude_label(int lon);

// `value` with `decimals` digits after the point.
QString fixed_text(double value, int decimals);

// The colour scale of a grid: viridis over the range of its written cells.
ColourScale scale_of(const ResultGrid& grid);

// The picture of a run's result grid, in the layout of the grid's lattice.
QImage render_map(const ResultGrid& grid, const RunDescription& description, const RunOutcome& outcome);
// The same in a layout of the grid's lattice.
QImage render_map(const ResultGrid& grid, const RunDescription& description, const RunOutcome& outcome,
                  const MapLayout& layout);

// The picture as PNG bytes, with the title and program in its text chunks.
QByteArray encode_png(const QImage& image, const RunDescription& description);

}  // namespace crustdens::map
