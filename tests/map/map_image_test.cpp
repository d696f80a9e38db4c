/*
 * Checks the density map from its colour scale up to the finished PNG. The picture tests fill a
 * ResultGrid with a few cells, draw it with render_map and ask a MapLayout which pixels belong to
 * a cell or to the colour bar. That makes the layout the base of the pixel checks, so it is also
 * tested on its own over lattices of several shapes. Scale, tick and label functions are called
 * directly with known values. The file tests write into scratch directories and compare what is on
 * disk with a fresh drawing or with the outcome of the run.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "map/colour_scale.hpp"
#include "map/map_image.hpp"
#include "map/map_output.hpp"
#include "result_cells.hpp"
#include "scratch_files.hpp"

namespace crustdens::map {
namespace {

namespace fs = std::filesystem;
using namespace crustdens::test_support;

// Three anchors of the published viridis scale.
constexpr QRgb viridis_low = qRgb(0x44, 0x01, 0x54);
constexpr QRgb viridis_middle = qRgb(0x21, 0x91, 0x8c);
constexpr QRgb viridis_high = qRgb(0xfd, 0xe7, 0x25);

// Gives text such as "#440154", so that a failed comparison prints readable colours. The name
// leaves alpha out, which means only red, green and blue are compared.
std::string hex(QRgb colour) { return QColor::fromRgb(colour).name().toStdString(); }

TEST(ColourScale, ViridisFromLowToHighAndGreyWithoutValue) {
    EXPECT_EQ(hex(viridis(0.0)), hex(viridis_low));
    EXPECT_EQ(hex(viridis(0.5)), hex(viridis_middle));
    EXPECT_EQ(hex(viridis(1.0)), hex(viridis_high));
    // Positions outside 0 to 1 take the colour of the nearer end.
    EXPECT_EQ(hex(viridis(-3.0)), hex(viridis_low));
    EXPECT_EQ(hex(viridis(7.0)), hex(viridis_high));

    // On a scale from 1.0 to 3.0 the value 2.0 sits at (2 - 1) / (3 - 1) = 0.5, the middle anchor.
    const ColourScale scale(1.0, 3.0);
    EXPECT_EQ(hex(scale.colour(1.0)), hex(viridis_low));
    EXPECT_EQ(hex(scale.colour(2.0)), hex(viridis_middle));
    EXPECT_EQ(hex(scale.colour(3.0)), hex(viridis_high));
    // NaN is neither below nor above the range, so limiting it to the ends cannot place it; it has
    // to come out as the grey of a missing value.
    EXPECT_EQ(hex(scale.colour(NAN)), hex(no_value_colour));
    // A range of one value puts it in the middle.
    EXPECT_EQ(hex(ColourScale(2.7, 2.7).colour(2.7)), hex(viridis_middle));
}

// A value range and the ticks expected strictly between its ends: 0 to 1 has 0.2 to 0.8, but
// neither 0 nor 1.
struct TickCase {
    double low, high;
    std::vector<double> ticks;
};

class BarTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(BarTicks, RoundStepsInsideTheEnds) {
    const TickCase& c = GetParam();
    const std::vector<double> ticks = bar_ticks(c.low, c.high);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same counter.
    ASSERT_EQ(ticks.size(), c.ticks.size());
    // Multiples of steps such as 0.05 have no exact binary form, hence the tolerance.
    for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12) << i;
}

// The steps here are 0.5, 0.2, 0.05 and 0.05, with ticks at multiples of the step: from 1.03 the
// first multiple of 0.5 is 1.5. The last range has no width and must give an empty list.
INSTANTIATE_TEST_SUITE_P(Ranges, BarTicks,
                         ::testing::Values(TickCase{1.03, 3.3, {1.5, 2.0, 2.5, 3.0}},
                                           TickCase{0.0, 1.0, {0.2, 0.4, 0.6, 0.8}},
                                           TickCase{-0.1, 0.1, {-0.05, 0.0, 0.05}},
                                           TickCase{2.6, 2.9, {2.65, 2.7, 2.75, 2.8, 2.85}},
                                           TickCase{2.7, 2.7, {}}));

TEST(MapImage, LongitudeLabelsNameTheMeridianOnAnyTurn) {
    // Whole turns drop out and the east or west letter follows from what is left: 185 - 360 = -175
    // reads 175°W, and 540 - 360 = 180. The meridians 0 and 180 belong to both halves and carry no
    // letter.
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "0°"},       {60, "60°E"},  {-120, "120°W"}, {180, "180°"}, {-180, "180°"},
        {185, "175°W"}, {190, "170°W"}, {360, "0°"},     {359, "1°W"},  {540, "180°"},
    };
    for (const auto& [lon, label] : cases) EXPECT_EQ(longitude_label(lon), QString::fromUtf8(label)) << lon;
}

TEST(MapText, NumbersHaveAPointWhateverTheLocale) {
    // Holds the current default locale, which is shared by the whole process. It is put back at
    // the end so that later tests don't run in German; the checks between are EXPECTs, so a
    // failure still reaches that line.
    const QLocale previous;
    // German writes a decimal comma and groups thousands with a point, so a number that followed
    // the locale would differ from the texts below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(fixed_text(2.5, 3), QStringLiteral("2.500"));
    EXPECT_EQ(fixed_text(1234.5678, 1), QStringLiteral("1234.6"));
    // A tiny negative number rounds to zero and must not keep its minus sign.
    EXPECT_EQ(fixed_text(-1e-17, 2), QStringLiteral("0.00"));
    QLocale::setDefault(previous);
}

// A run of a few known cells: the lowest, the highest and the middle
// density, and a cell given with a longitude from 0 to 360.
struct KnownCells {
    ResultGrid grid{false};
    KnownCells() {
        // Longitude 200.5 is the same meridian as -159.5, so that cell must land in column 20 of
        // the global lattice.
        for (const auto& [lon, lat, density] : std::vector<std::tuple<double, double, double>>{
                 {-179.5, 89.5, 1.0}, {179.5, -89.5, 3.0}, {0.5, 0.5, 2.0}, {200.5, 45.5, 2.0}}) {
            CellValues cell;
            cell.lon = lon;
            cell.lat = lat;
            cell.density = density;
            cell.bot_water = -100.0;
            // A constructor cannot hold an ASSERT, which returns from the function it stands in.
            EXPECT_TRUE(grid.put(cell).ok());
        }
    }
};

// Sets alpha to opaque, as it is in the qRgb constants.
QRgb pixel(const QImage& image, QPoint at) { return image.pixel(at) | 0xff000000u; }

TEST(MapImage, CellsInTheirScaleColoursAndUnwrittenCellsGrey) {
    KnownCells run;
    const MapLayout layout;
    const QImage image = render_map(run.grid, test_description(DensityType::crust), RunOutcome{true, 2.1234});
    ASSERT_EQ(image.size(), layout.image);
    struct Case {
        int column, row;
        QRgb colour;
    };
    // Columns count from the west and rows from the south: longitude -179.5 is column 0 and
    // latitude 89.5 is row 179. The cell given at 200.5, 45.5 is column 20, row 135; its neighbour
    // in column 21 was not put into the grid and stays grey.
    for (const Case& c : {Case{0, 179, viridis_low}, Case{359, 0, viridis_high}, Case{180, 90, viridis_middle},
                          Case{20, 135, viridis_middle}, Case{21, 135, no_value_colour},
                          Case{100, 100, no_value_colour}}) {
        const QRect cell = layout.cell_rect(c.column, c.row);
        EXPECT_EQ(hex(pixel(image, cell.center())), hex(c.colour)) << c.column << ", " << c.row;
        // Going from cell to pixel and back must give the same cell.
        EXPECT_EQ(layout.cell_at(cell.center()), std::make_pair(c.column, c.row));
    }
    // North up: the north-west cell is the map's top left corner.
    EXPECT_EQ(layout.cell_rect(0, 179).topLeft(), layout.map.topLeft());
    EXPECT_FALSE(layout.cell_at(layout.map.topLeft() - QPoint(1, 0)));
}

// Lattices other than CRUST1.0's fill as much of the world map's box as
// their shape allows, centred, and their cells tile the map.
struct LayoutCase {
    const char* name;
    CellLattice lattice;
    QRect map;
};

// The box is 1080 by 540 pixels at (60, 76), and one scale serves both directions. The two degree
// region spans 10 by 6 degrees: height limits it to 90 pixels a degree, so it is 900 wide and
// starts at 60 + (1080 - 900) / 2 = 150. The strip of 90 by 5 degrees is limited by width to 12
// pixels a degree, so it is 60 high and starts at 76 + (540 - 60) / 2 = 316.
const LayoutCase layout_cases[] = {
    {"crust1", CellLattice::crust1(), QRect(60, 76, 1080, 540)},
    {"two_degree_region", CellLattice{11.0, 41.0, 2.0, 2.0, 5, 3}, QRect(150, 76, 900, 540)},
    {"half_by_quarter_degree", CellLattice{-10.25, -5.875, 0.5, 0.25, 4, 6}, QRect(240, 76, 720, 540)},
    {"tenth_degree_global", CellLattice{-179.95, -89.95, 0.1, 0.1, 3600, 1800}, QRect(60, 76, 1080, 540)},
    {"wide_strip", CellLattice{0.5, 0.5, 1.0, 1.0, 90, 5}, QRect(60, 316, 1080, 60)},
};

// Lets GoogleTest print the case by name in its messages.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

class LatticeLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LatticeLayout, CellsTileTheMapNorthUp) {
    const LayoutCase& c = GetParam();
    const MapLayout layout(c.lattice);
    EXPECT_EQ(layout.map, c.map);
    EXPECT_EQ(layout.image, MapLayout().image);
    // The corner cells reach the map's corners; along the bottom row and the
    // west column each cell starts where the one before ended (on a lattice
    // of more cells than pixels, at or after where the one before started).
    const int columns = c.lattice.columns;
    const int rows = c.lattice.rows;
    // False for the tenth degree lattice, whose 3600 columns share 1080 pixels. Neighbouring cells
    // then overlap, and only their order can be checked.
    const bool whole_pixels = layout.map.width() >= columns && layout.map.height() >= rows;
    EXPECT_EQ(layout.cell_rect(0, 0).bottomLeft(), layout.map.bottomLeft());
    EXPECT_EQ(layout.cell_rect(columns - 1, rows - 1).topRight(), layout.map.topRight());
    for (int column = 1; column < columns; ++column) {
        const QRect before = layout.cell_rect(column - 1, 0);
        const QRect cell = layout.cell_rect(column, 0);
        ASSERT_EQ(cell.bottom(), layout.map.bottom()) << column;
        if (whole_pixels) {
            // QRect::right() is the last column of pixels inside the rectangle, so the next cell
            // starts one further on.
            ASSERT_EQ(cell.left(), before.right() + 1) << column;
        } else {
            ASSERT_GE(cell.left(), before.left()) << column;
        }
    }
    // Row 0 is the southernmost while y grows downwards, so the rows are walked from the highest
    // number to follow the picture from top to bottom.
    for (int row = rows - 2; row >= 0; --row) {
        const QRect before = layout.cell_rect(0, row + 1);
        const QRect cell = layout.cell_rect(0, row);
        ASSERT_EQ(cell.left(), layout.map.left()) << row;
        if (whole_pixels) {
            ASSERT_EQ(cell.top(), before.bottom() + 1) << row;
        } else {
            ASSERT_GE(cell.top(), before.top()) << row;
        }
    }
    // Every pixel of the map is in the cell it names (on the top row and the
    // east column, the cell of that row and column when every cell has
    // pixels of its own).
    for (int px = layout.map.left(); px <= layout.map.right(); ++px) {
        const auto cell = layout.cell_at({px, layout.map.top()});
        ASSERT_TRUE(cell) << px;
        // Where several cells share a pixel, cell_at may name another of them, so the exact row is
        // required only when each has its own.
        if (whole_pixels) {
            ASSERT_EQ(cell->second, rows - 1) << px;
        }
        ASSERT_TRUE(layout.cell_rect(cell->first, cell->second).contains(px, layout.map.top())) << px;
    }
    for (int py = layout.map.top(); py <= layout.map.bottom(); ++py) {
        const auto cell = layout.cell_at({layout.map.right(), py});
        ASSERT_TRUE(cell) << py;
        if (whole_pixels) {
            ASSERT_EQ(cell->first, columns - 1) << py;
        }
        ASSERT_TRUE(layout.cell_rect(cell->first, cell->second).contains(layout.map.right(), py)) << py;
    }
    EXPECT_FALSE(layout.cell_at(layout.map.topLeft() - QPoint(1, 0)));
    EXPECT_FALSE(layout.cell_at(layout.map.bottomRight() + QPoint(0, 1)));
}

INSTANTIATE_TEST_SUITE_P(Lattices, LatticeLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapImage, RegionalCellsInTheirColoursOnTheirLattice) {
    const CellLattice region{11.0, 41.0, 2.0, 2.0, 5, 3};  // 10..20 E, 40..46 N
    ResultGrid grid(false, region);
    // With centres two degrees apart from (11, 41), the cell at (19, 45) is column (19 - 11) / 2 =
    // 4 and row (45 - 41) / 2 = 2.
    for (const auto& [lon, lat, density] :
         std::vector<std::tuple<double, double, double>>{{11.0, 41.0, 1.0}, {19.0, 45.0, 3.0}, {15.0, 43.0, 2.0}}) {
        CellValues cell;
        cell.lon = lon;
        cell.lat = lat;
        cell.density = density;
        ASSERT_TRUE(grid.put(cell).ok());
    }
    const MapLayout layout(region);
    const QImage image = render_map(grid, test_description(DensityType::topo), RunOutcome{true, 2.0});
    ASSERT_EQ(image.size(), layout.image);
    // Without a layout argument the map must be drawn on the grid's own lattice, giving the same
    // picture as the explicit layout.
    EXPECT_EQ(image, render_map(grid, test_description(DensityType::topo), RunOutcome{true, 2.0}, layout));
    struct Case {
        int column, row;
        QRgb colour;
    };
    for (const Case& c : {Case{0, 0, viridis_low}, Case{4, 2, viridis_high}, Case{2, 1, viridis_middle},
                          Case{0, 2, no_value_colour}, Case{4, 0, no_value_colour}}) {
        // Inside the corners, clear of the graticule.
        const QRect cell = layout.cell_rect(c.column, c.row);
        EXPECT_EQ(cell.size(), QSize(180, 180));
        EXPECT_EQ(hex(pixel(image, cell.topLeft() + QPoint(3, 3))), hex(c.colour)) << c.column << ", " << c.row;
        EXPECT_EQ(hex(pixel(image, cell.bottomRight() - QPoint(3, 3))), hex(c.colour)) << c.column << ", " << c.row;
    }
    // Left of the map and of its labels, inside the world map's box, the
    // picture is blank.
    EXPECT_EQ(hex(pixel(image, {layout.map.left() - 75, layout.map.top() + 100})), hex(qRgb(255, 255, 255)));
}

TEST(MapImage, ColourBarRunsThroughTheScaleWithTextAroundIt) {
    KnownCells run;
    const MapLayout layout;
    const QImage image = render_map(run.grid, test_description(DensityType::crust), RunOutcome{true, 2.1234});
    const int y = layout.bar.center().y();
    EXPECT_EQ(hex(pixel(image, {layout.bar.left(), y})), hex(viridis_low));
    EXPECT_EQ(hex(pixel(image, {layout.bar.right(), y})), hex(viridis_high));
    // Green rises from 0x01 to 0xe7 along this scale, so a fall from one pixel to the next would
    // mean a break in the bar. Neighbours may be equal, as the steps are rounded to whole colour
    // values.
    for (int x = layout.bar.left() + 1; x <= layout.bar.right(); ++x) {
        EXPECT_GE(qGreen(image.pixel(x, y)), qGreen(image.pixel(x - 1, y))) << x;
    }
    // Dark text beside both ends, below the bar (ticks and caption) and in
    // the title lines.
    auto has_text = [&](const QRect& area) {
        for (int py = area.top(); py <= area.bottom(); ++py) {
            for (int px = area.left(); px <= area.right(); ++px) {
                // The low end of the bar is itself darker than this limit, with a grey of 37, so
                // the areas passed in must keep clear of the bar.
                if (qGray(image.pixel(px, py)) < 100) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has_text(QRect(layout.bar.left() - 100, layout.bar.top(), 90, layout.bar.height())));
    EXPECT_TRUE(has_text(QRect(layout.bar.right() + 10, layout.bar.top(), 90, layout.bar.height())));
    EXPECT_TRUE(has_text(QRect(layout.bar.left(), layout.bar.bottom() + 8, layout.bar.width(), 16)));
    EXPECT_TRUE(has_text(QRect(layout.bar.left(), layout.bar.bottom() + 30, layout.bar.width(), 20)));
    EXPECT_TRUE(has_text(QRect(0, 10, layout.image.width(), 60)));
}

TEST(MapImage, RunWithoutCellsIsAllGreyWithoutABar) {
    const ResultGrid grid(false);
    const MapLayout layout;
    const QImage image = render_map(grid, test_description(DensityType::topo), RunOutcome{true, std::nullopt});
    for (const QPoint at : {layout.cell_rect(0, 0).center(), layout.cell_rect(200, 100).center()}) {
        EXPECT_EQ(hex(pixel(image, at)), hex(no_value_colour));
    }
    // Starts at the bar's left end, where a drawn bar would show the low colour.
    for (int x = layout.bar.left(); x <= layout.bar.right(); x += 20) {
        EXPECT_NE(hex(pixel(image, {x, layout.bar.center().y()})), hex(viridis_low)) << x;
    }
}

TEST(MapPng, WrittenFileReadsBackAsTheDrawnMap) {
    KnownCells run;
    ScratchDir dir("map_png");
    const fs::path path = dir / "map.png";
    const RunDescription description = test_description(DensityType::crust);
    ASSERT_TRUE(write_map_png(path.string(), run.grid, description, RunOutcome{true, 2.1234}).ok());
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(path.string()), "png"));
    EXPECT_EQ(image.size(), MapLayout().image);
    // The loaded file may use another pixel format than the drawing, and images of different
    // formats don't compare equal, so the drawing is converted first.
    EXPECT_EQ(image, render_map(run.grid, description, RunOutcome{true, 2.1234}).convertToFormat(image.format()));
    EXPECT_EQ(image.text(QStringLiteral("Title")).toStdString(), result_title(description));
    EXPECT_EQ(image.text(QStringLiteral("Software")), QStringLiteral("crustdens 9.8.7"));
}

TEST(MapPng, SinkWritesOnlyACompletedRunAndNamesAnUnwritablePath) {
    ScratchDir dir("map_sink");
    struct Case {
        fs::path path;
        bool completed;
        bool written;
        std::string error;
    };
    // A stopped run leaves no file and is no error; a completed run whose directory does not exist
    // reports the path and the system's reason.
    const Case cases[] = {
        {dir / "done.png", true, true, ""},
        {dir / "stopped.png", false, false, ""},
        {dir / "missing" / "map.png", true, false,
         "Cannot write map picture " + (dir / "missing" / "map.png").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        MapPngSink sink(c.path.string());
        // The sink is fed in the order of a run: begin, the cells, then end, whose status tells
        // whether writing worked.
        sink.begin(test_description(DensityType::topo));
        for (const CellValues& cell : test_cells(false)) sink.cell(cell);
        EXPECT_EQ(sink.end(RunOutcome{c.completed, 2.5}).message(), c.error) << c.path;
        EXPECT_EQ(fs::exists(c.path), c.written) << c.path;
    }
    // Only done.png may remain, so neither a partial file nor a newly made "missing" directory is
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace crustdens::map
