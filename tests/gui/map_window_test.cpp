// The map window, driven without a display: the cell under the mouse in the
// status line, and the three save actions.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <QApplication>
#include <QMouseEvent>
#include <QStatusBar>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/map_window.hpp"
#include "gui_fixture.hpp"
#include "result_cells.hpp"
#include "scratch_files.hpp"

namespace crustdens::gui::test {
namespace {

namespace fs = std::filesystem;
using namespace crustdens::test_support;

// Gives each test a shown map window over a grid with three filled cells. Messages are collected
// in a list and file dialogs are replaced by callbacks, so nothing waits for a user. hover() turns
// a cell into a mouse position and passes it to move_to(), after which the status line can be
// read.
class MapWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResultGrid grid(true);
        // The values serve the status line checks. Longitude 200.5 lies beyond 180 and must appear
        // as 200.5 - 360 = -159.5, in column 20. A water bottom of -0.04 rounds to zero and must
        // be shown as 0.0 without a minus sign.
        for (const auto& [lon, lat, density, bot_water] : std::vector<std::tuple<double, double, double, double>>{
                 {-179.5, 89.5, 2.9123, -3690.25}, {10.5, -45.5, 1.0305, 1234.5}, {200.5, 0.5, 2.5, -0.04}}) {
            CellValues cell;
            cell.lon = lon;
            cell.lat = lat;
            cell.density = density;
            cell.bot_water = bot_water;
            ASSERT_TRUE(grid.put(cell).ok());
        }
        // The window takes over the grid here, so tests read it through window->grid() afterwards.
        window = std::make_unique<MapWindow>(std::move(grid), test_description(DensityType::crust),
                                             RunOutcome{true, 2.4567});
        window->set_message_presenter([this](QWidget*, const QString& text) { messages << text; });
        // The default for tests that expect no dialog: it records a failure and returns an empty
        // path, which counts as cancelled. A test that saves installs its own callback first.
        window->set_file_chooser([](QFileDialog&) -> QString {
            ADD_FAILURE() << "unexpected file dialog";
            return {};
        });
        window->show();
    }

    // Moves the mouse to the centre of a cell of the picture as the view
    // shows it now (scaled to fit, centred).
    void hover(int column, int row) {
        MapView* view = window->view();
        // Built from the window's own lattice, so the same helper serves the global and the
        // regional grid.
        const map::MapLayout layout(window->grid().lattice());
        const QSize image = layout.image;
        // The smaller ratio lets the whole picture fit. For a picture of 1000 by 500 in a view of
        // 1200 by 780 the ratios are 1.2 and 1.56, so the scale is 1.2 and the offset below is 0
        // and (780 - 600) / 2 = 90.
        const double scale = std::min(static_cast<double>(view->width()) / image.width(),
                                      static_cast<double>(view->height()) / image.height());
        const QPointF offset((view->width() - image.width() * scale) / 2, (view->height() - image.height() * scale) / 2);
        // Converted to QRectF first, because the centre of an integer rectangle is rounded to a
        // whole pixel.
        const QPointF centre = QRectF(layout.cell_rect(column, row)).center();
        move_to(offset + centre * scale);
    }
    // Sends the event straight to the view and not through the window system. Delivery is
    // synchronous, so the status line is up to date when this returns.
    void move_to(QPointF position) {
        QMouseEvent event(QEvent::MouseMove, position, window->view()->mapToGlobal(position), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window->view(), &event);
    }

    std::unique_ptr<MapWindow> window;
    QStringList messages;
};

// The user can keep working in the main window while a map is open. The title is checked for the
// density type passed in SetUp.
TEST_F(MapWindowTest, IsAWindowOfItsOwnThatBlocksNothing) {
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("Crust density")));
}

// Checks the full status text, with units and rounding, at two view sizes, so that the way back
// from mouse position to cell follows the scaling.
TEST_F(MapWindowTest, HoverShowsTheCellInTheStatusLine) {
    struct Case {
        // Rows count from the south: latitude 89.5 is row 179 and -45.5 is row 44. Columns count
        // from -180, so longitude 10.5 is column 190.
        int column, row;
        QString text;
    };
    const QString degree(QChar(0x00b0));
    // The last case is a cell the fixture never filled: column 100 and row 100 give -180 + 100.5 =
    // -79.5 and -90 + 100.5 = 10.5.
    const Case cases[] = {
        {0, 179, "lon -179.5" + degree + ", lat 89.5" + degree + ": density 2.912 g cm-3, bottom of water -3690.2 m"},
        {190, 44, "lon 10.5" + degree + ", lat -45.5" + degree + ": density 1.031 g cm-3, bottom of water 1234.5 m"},
        {20, 90, "lon -159.5" + degree + ", lat 0.5" + degree + ": density 2.500 g cm-3, bottom of water 0.0 m"},
        {100, 100, "lon -79.5" + degree + ", lat 10.5" + degree + ": no value"},
    };
    // The two sizes differ in shape as well as in scale, so the offset of the centred picture
    // changes too.
    for (const QSize size : {QSize(1200, 780), QSize(640, 480)}) {
        window->view()->resize(size);
        for (const Case& c : cases) {
            hover(c.column, c.row);
            EXPECT_EQ(window->status_text(), c.text) << size.width();
        }
        // Off the map the line is empty again.
        move_to(QPointF(1, 1));
        EXPECT_EQ(window->status_text(), QString());
    }
}

// A run on a regional lattice of half by a quarter degree cells.
class RegionalMapWindowTest : public MapWindowTest {
protected:
    // Replaces the base set-up and does not call it, so the window here has no callbacks for
    // messages or files; tests of this fixture should install them before saving.
    void SetUp() override {
        // The first two numbers are the centre of cell 0, 0, then come the steps and the counts of
        // columns and rows. The cell filled below is column 1, row 3: -10.25 + 1 * 0.5 = -9.75 and
        // -5.875 + 3 * 0.25 = -5.125.
        ResultGrid grid(false, CellLattice{-10.25, -5.875, 0.5, 0.25, 4, 6});
        CellValues cell;
        cell.lon = -9.75;
        cell.lat = -5.125;
        cell.density = 2.75;
        cell.bot_water = -12.5;
        ASSERT_TRUE(grid.put(cell).ok());
        window = std::make_unique<MapWindow>(std::move(grid), test_description(DensityType::topo),
                                             RunOutcome{true, 2.75});
        window->show();
    }
};

TEST_F(RegionalMapWindowTest, HoverShowsTheCellOfTheLattice) {
    const QString degree(QChar(0x00b0));
    window->view()->resize(QSize(900, 600));
    hover(1, 3);
    EXPECT_EQ(window->status_text(),
              "lon -9.75" + degree + ", lat -5.125" + degree + ": density 2.750 g cm-3, bottom of water -12.5 m");
    // The last column and row of the lattice, left unfilled: its coordinates must still be right
    // although it has no value.
    hover(3, 5);
    EXPECT_EQ(window->status_text(), "lon -8.75" + degree + ", lat -4.625" + degree + ": no value");
}

struct SaveCase {
    const char* name;
    // A pointer to member, because the rows exist before any window does; the test applies it to
    // its own window.
    QAction* MapWindow::*action;
    const char* suffix;
    // A std::string and not a C string, since a signature may contain a zero byte.
    std::string magic;  // the file format's first bytes
};

// Lets GoogleTest print a case by its name.
std::ostream& operator<<(std::ostream& out, const SaveCase& c) { return out << c.name; }

class MapWindowSave : public MapWindowTest, public ::testing::WithParamInterface<SaveCase> {};

// Triggers one save action three times: with a good path, with a cancelled dialog and with a path
// in a missing folder.
TEST_P(MapWindowSave, WritesTheChosenFileOrSaysWhyNot) {
    const SaveCase& c = GetParam();
    ScratchDir dir("map_window_save");
    const fs::path path = dir / (std::string("result.") + c.suffix);
    QString chosen = QString::fromStdString(path.string());
    // Captures chosen by reference, so the later steps only change that variable and keep this
    // callback.
    window->set_file_chooser([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.defaultSuffix(), QString::fromLatin1(c.suffix));
        return chosen;
    });
    ((*window).*c.action)->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
    // Compares the first bytes only, which is enough to tell that the action wrote its own format.
    EXPECT_EQ(read_file(path).substr(0, c.magic.size()), c.magic);
    EXPECT_TRUE(window->status_text().startsWith(QStringLiteral("Saved ")));

    // Cancelled: nothing happens.
    fs::remove(path);
    chosen.clear();
    ((*window).*c.action)->trigger();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(messages.isEmpty());

    // A folder that does not exist: the message names the file.
    const fs::path unwritable = dir / "missing" / (std::string("result.") + c.suffix);
    chosen = QString::fromStdString(unwritable.string());
    ((*window).*c.action)->trigger();
    // Fatal, because the lines below read the first message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Cannot write ")));
    EXPECT_TRUE(messages[0].contains(chosen + QStringLiteral(": No such file or directory"))) << messages[0].toStdString();
}

// The length 4 in the geotiff row keeps the zero byte in the string; without it the signature
// would end after three characters.
INSTANTIATE_TEST_SUITE_P(
    Actions, MapWindowSave,
    ::testing::Values(SaveCase{"png", &MapWindow::save_map_action, "png", "\x89PNG\r\n\x1a\n"},
                      SaveCase{"netcdf", &MapWindow::save_netcdf_action, "nc", "\x89HDF\r\n\x1a\n"},
                      SaveCase{"geotiff", &MapWindow::save_geotiff_action, "tif", std::string("II*\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// The unit box beside the save actions chooses the saved density's unit:
// kg m-3 is each cell's density times 1000 in double, as a float.
TEST_F(MapWindowTest, SavesTheDensityInTheChosenUnit) {
    ASSERT_EQ(window->density_unit_box->count(), 2);
    EXPECT_EQ(window->density_unit_box->currentText(), QStringLiteral("g/cm3"));
    ScratchDir dir("map_window_unit");
    for (const char* unit : {"g/cm3", "kg/m3"}) {
        // A unit's name contains a slash, which cannot be part of a file name, so the files are
        // called g.nc and kg.nc.
        const fs::path path = dir / (std::string(unit[0] == 'g' ? "g" : "kg") + ".nc");
        window->density_unit_box->setCurrentText(QString::fromLatin1(unit));
        // The callback refers to this round's path. It is used by the trigger right below and
        // replaced in the next round before it could be called again.
        window->set_file_chooser([&](QFileDialog&) { return QString::fromStdString(path.string()); });
        window->save_netcdf_action->trigger();
        ASSERT_TRUE(messages.isEmpty()) << messages.join(' ').toStdString();
        int file = -1, density = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_NOWRITE, &file), NC_NOERR);
        ASSERT_EQ(nc_inq_varid(file, "density", &density), NC_NOERR);
        // nc_get_att_text() adds no terminating zero, so the zeroed buffer supplies it for the
        // string comparison.
        char units[16] = {};
        ASSERT_EQ(nc_get_att_text(file, density, "units", units), NC_NOERR);
        // Room for the whole grid of one degree cells, as nc_get_var_float() writes the complete
        // variable without knowing the buffer's size.
        std::vector<float> values(360 * 180);
        ASSERT_EQ(nc_get_var_float(file, density, values.data()), NC_NOERR);
        nc_close(file);
        const bool kg = unit[0] == 'k';
        EXPECT_STREQ(units, kg ? "kg m-3" : "g cm-3");
        // Cell 10.5, -45.5: row 44, column 190.
        EXPECT_EQ(values[44 * 360 + 190], kg ? static_cast<float>(1.0305 * 1000.0) : static_cast<float>(1.0305));
    }
}

// Renders the grid a second time and compares it pixel by pixel with the saved file.
TEST_F(MapWindowTest, SavedMapIsThePictureShown) {
    ScratchDir dir("map_window_png");
    const fs::path path = dir / "map.png";
    window->set_file_chooser([&](QFileDialog&) { return QString::fromStdString(path.string()); });
    window->save_map_action->trigger();
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(path.string())));
    // Description and outcome must be the ones given in SetUp, because the picture is drawn from
    // them as well as from the grid.
    const QImage drawn =
        map::render_map(window->grid(), test_description(DensityType::crust), RunOutcome{true, 2.4567});
    // A loaded PNG may come back in another pixel format, and QImage counts that as a difference,
    // so it is converted first.
    EXPECT_EQ(saved.convertToFormat(drawn.format()), drawn);
}

}  // namespace
}  // namespace crustdens::gui::test
