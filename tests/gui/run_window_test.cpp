// Calc: the window hands its controls to the run, shows the run's messages
// and fills the result boxes.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <QApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/crust1_model.hpp"
#include "app/netcdf_model_source.hpp"
#include "app/number_format.hpp"
#include "app/run.hpp"
#include "grid/grid_import.hpp"
#include "grid/memory_status.hpp"
#include "gui/form1.hpp"
#include "gui/map_window.hpp"
#include "gui_fixture.hpp"
#include "recording_sink.hpp"
#include "scratch_files.hpp"

namespace crustdens::gui::test {
namespace {

namespace fs = std::filesystem;

const char* const data_header = "       Lon[deg]        Lat[deg]    bot_water         Dens\n";

// The shared scratch-file helpers, in Qt's types.
QByteArray read_file(const QString& path) {
    return QByteArray::fromStdString(test_support::read_file(path.toStdString()));
}

void write_file(const QString& path, const QByteArray& text) {
    test_support::write_file(path.toStdString(), text.toStdString());
}

class CalcTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        form->txt_density->setText("earlier density");
        form->txt_average->setText("earlier average");
    }
    void TearDown() override { QLocale::setDefault(saved_locale); }

    QString path(const char* name) const { return QString::fromStdString((scratch / name).string()); }

    QLocale saved_locale;
    test_support::ScratchDir scratch{"crustdens_gui_calc"};
};

// --- the built-in model ----------------------------------------------------

// Over the built-in model the window writes the files the command line
// writes for it, and shows the density it prints.
TEST_F(CalcTest, BuiltinModelGivesTheCommandLinesFiles) {
    QLocale::setDefault(QLocale::c());
    form->rg2->item(1)->click();
    form->chb_builtin->click();
    for (const int type : {0, 1}) {
        const bool crust = type == 1;
        SCOPED_TRACE(crust ? "crust" : "topo");
        form->rg1->item(type)->click();
        // The names derived for the model are those of the current folder.
        form->txt_out->setText(path(crust ? "window_crust_out.dat" : "window_topo_out.dat"));
        form->txt_volume->setText(path("window_volume.dat"));
        messages.clear();
        form->btn_calc->click();
        ASSERT_EQ(messages, QStringList{message::calculated});

        const fs::path cli = scratch.path() / (crust ? "cli_crust" : "cli_topo");
        fs::create_directories(cli);
        const std::string command = "cd '" + cli.string() + "' && env -u CRUSTDENS_DATA '" + CRUSTDENS_BINARY +
                                    "' --density " + (crust ? "crust" : "topo") +
                                    " --upper-boundary bottom-water > stdout 2> stderr";
        ASSERT_EQ(std::system(command.c_str()), 0) << test_support::read_file(cli / "stderr");
        const QByteArray data = read_file(path(crust ? "window_crust_out.dat" : "window_topo_out.dat"));
        EXPECT_GT(data.count('\n'), 10000);
        EXPECT_TRUE(data == read_file(QString::fromStdString(
                                (cli / (crust ? "crust1_crust_out.dat" : "crust1_topo_out.dat")).string())));
        if (crust) {
            EXPECT_TRUE(read_file(path("window_volume.dat")) ==
                        read_file(QString::fromStdString((cli / "crust1_volume_area.dat").string())));
        }
        const std::string printed = test_support::read_file(cli / "stdout");
        EXPECT_NE(printed.find("Volume weighted density [g.cm-3]: " + form->txt_density->text().toStdString() + "\n"),
                  std::string::npos)
            << printed;
        // The totals' boxes show the command line's totals.
        const std::string counted = crust ? "the selected layers" : "the masses above sea level";
        EXPECT_FALSE(form->txt_total_volume->text().isEmpty());
        EXPECT_NE(printed.find("Total volume of " + counted + " [km3]: " +
                               form->txt_total_volume->text().toStdString() + "\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Total mass of " + counted + " [kg]: " + form->txt_total_mass->text().toStdString() +
                               "\n"),
                  std::string::npos)
            << printed;
    }
}

// A region in the four fields gives the command line's --region files.
TEST_F(CalcTest, RegionFieldsGiveTheCommandLinesRegion) {
    form->rg2->item(1)->click();
    form->chb_builtin->click();
    form->rg1->item(1)->click();
    form->txt_out->setText(path("window_crust_out.dat"));
    form->txt_volume->setText(path("window_volume.dat"));
    const char* const edges[] = {"170", "190", "-60", "-30"};
    for (std::size_t i = 0; i < 4; ++i) form->txt_region[i]->setText(QString::fromLatin1(edges[i]));
    form->btn_calc->click();
    ASSERT_EQ(messages, QStringList{message::calculated});
    const fs::path cli = scratch.path() / "cli";
    fs::create_directories(cli);
    const std::string command = "cd '" + cli.string() + "' && '" + CRUSTDENS_BINARY +
                                "' --density crust --upper-boundary bottom-water --region 170/190/-60/-30 > stdout "
                                "2> stderr";
    ASSERT_EQ(std::system(command.c_str()), 0) << test_support::read_file(cli / "stderr");
    const QByteArray data = read_file(path("window_crust_out.dat"));
    EXPECT_EQ(data.count('\n'), 1 + 20 * 30);
    EXPECT_TRUE(data == read_file(QString::fromStdString((cli / "crust1_crust_out.dat").string())));
    EXPECT_TRUE(read_file(path("window_volume.dat")) ==
                read_file(QString::fromStdString((cli / "crust1_volume_area.dat").string())));
}

// Some of the four fields, or no region: one message, no run, no file.
TEST_F(CalcTest, RegionFieldsThatAreNoRegionAreRefused) {
    form->rg2->item(1)->click();
    form->chb_builtin->click();
    form->txt_out->setText(path("out.dat"));
    struct Case {
        std::array<const char*, 4> fields;
        const char* message;
    };
    const Case cases[] = {
        {{"170", "190", "-60", ""}, "Region: give all four of W, E, S and N, or leave all four empty for the whole model"},
        {{"", "", "", "10"}, "Region: give all four of W, E, S and N, or leave all four empty for the whole model"},
        {{"190", "170", "-60", "-30"}, "Region: 190/170/-60/-30: the west edge must be less than the east edge"},
        {{"1,5", "3", "0", "1"}, "Region: \"1,5/3/0/1\" is not W/E/S/N (four numbers in degrees separated by /, "
                                  "such as 170/190/-60/-30)"},
        {{"10.6", "11.4", "0", "10"}, "The region 10.6/11.4/0/10 holds no cell of the model (no cell centre with "
                                       "W <= lon < E and S <= lat < N); no output was written"},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < 4; ++i) form->txt_region[i]->setText(QString::fromLatin1(c.fields[i]));
        messages.clear();
        form->btn_calc->click();
        EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)}) << c.message;
        EXPECT_FALSE(fs::exists(scratch.path() / "out.dat")) << c.message;
        EXPECT_TRUE(form->txt_density->text().isEmpty());
    }
}

// Over a model file the window writes the files the command line writes
// for it with --model.
TEST_F(CalcTest, ModelFileGivesTheCommandLinesFiles) {
    QLocale::setDefault(QLocale::c());
    const fs::path data = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data";
    const crust1::Records read =
        crust1::read_records((data / crust1::boundary_file_name).string(), (data / crust1::density_file_name).string());
    ASSERT_TRUE(read.records);
    // The cells of 20 W .. 20 E, 30 .. 50 N on a regional lattice.
    const CellLattice region{-19.5, 30.5, 1.0, 1.0, 40, 20};
    std::vector<TCellBoundaries> boundaries;
    std::vector<TCellDensities> densities;
    for (std::size_t k = 0; k < crust1::cells; ++k) {
        if (region.index_of(read.records->boundaries[k].lon, read.records->boundaries[k].lat)) {
            boundaries.push_back(read.records->boundaries[k]);
            densities.push_back(read.records->densities[k]);
        }
    }
    ASSERT_EQ(boundaries.size(), region.cell_count());
    ASSERT_FALSE(write_netcdf_model(path("model.nc").toStdString(), region, boundaries, densities, "region"));

    form->rg2->item(1)->click();
    form->rg1->item(1)->click();
    form->chb_model->click();
    form->txt_model->setText(path("model.nc"));
    form->txt_out->setText(path("window_out.dat"));
    form->txt_volume->setText(path("window_volume.dat"));
    form->btn_calc->click();
    ASSERT_EQ(messages, QStringList{message::calculated});

    const std::string command = std::string("'") + CRUSTDENS_BINARY + "' --model '" + path("model.nc").toStdString() +
                                "' --density crust --upper-boundary bottom-water --output '" +
                                path("cli_out.dat").toStdString() + "' --volume-output '" +
                                path("cli_volume.dat").toStdString() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const QByteArray written = read_file(path("window_out.dat"));
    EXPECT_EQ(written.count('\n'), 1 + static_cast<qsizetype>(region.cell_count()));
    EXPECT_TRUE(written == read_file(path("cli_out.dat")));
    EXPECT_TRUE(read_file(path("window_volume.dat")) == read_file(path("cli_volume.dat")));
    EXPECT_FALSE(form->txt_density->text().isEmpty());
}

// A model file chosen without its name is refused as missing file names are.
TEST_F(CalcTest, ModelFileWithoutANameIsRequired) {
    form->chb_model->click();
    form->txt_out->setText(path("out.dat"));
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{message::paths_required});
    EXPECT_FALSE(QFile::exists(path("out.dat")));
}

// --- validation ------------------------------------------------------------

struct ValidationCase {
    const char* name;
    const char* bnd;
    const char* dens;
    const char* out;
    const char* etopo;
    int upper_boundary;
    const char* message;
};

void PrintTo(const ValidationCase& c, std::ostream* out) { *out << c.name; }

class CalcValidationTest : public CalcTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(CalcValidationTest, ShowsOneMessageAndCreatesNothing) {
    const ValidationCase& c = GetParam();
    // Paths that exist, so that only the empty boxes can stop the run.
    write_file(path("bnd.dat"), "");
    write_file(path("dens.dat"), "");
    auto fill = [&](QLineEdit* edit, const char* name) {
        edit->setText(*name == '\0' ? QString() : path(name));
    };
    fill(form->txt_bnd, c.bnd);
    fill(form->txt_dens, c.dens);
    fill(form->txt_out, c.out);
    fill(form->txt_etopo, c.etopo);
    form->rg2->item(c.upper_boundary)->click();

    form->btn_calc->click();

    EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)});
    EXPECT_FALSE(QFile::exists(path("out.dat")));
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
    EXPECT_EQ(form->earth_radius, 6371001.0);
    EXPECT_FALSE(form->run_in_progress());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CalcValidationTest,
    ::testing::Values(
        ValidationCase{"no_boundary", "", "dens.dat", "out.dat", "g.grd", 0, message::paths_required},
        ValidationCase{"no_density", "bnd.dat", "", "out.dat", "g.grd", 1, message::paths_required},
        ValidationCase{"no_output", "bnd.dat", "dens.dat", "", "g.grd", 0, message::paths_required},
        ValidationCase{"no_grid", "bnd.dat", "dens.dat", "out.dat", "", 0, message::grid_required}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

TEST_F(CalcTest, UnwritableOutputPathsShowTheirMessages) {
    write_file(path("bnd.dat"), "");
    write_file(path("dens.dat"), "");
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->rg2->item(1)->click();

    form->txt_out->setText(path("missing/out.dat"));
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(message::cannot_open_data) + " " + path("missing/out.dat") +
                                    ": No such file or directory"});

    // Crust density with an empty volume path: the data file is not touched.
    messages.clear();
    form->rg1->item(1)->click();
    form->txt_out->setText(path("out.dat"));
    write_file(path("out.dat"), "earlier");
    form->txt_volume->clear();
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(message::cannot_open_volume) + ": no file name given"});
    EXPECT_EQ(read_file(path("out.dat")), "earlier");
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
}

// --- full runs ---------------------------------------------------------------

// Three land cells, one ocean cell and a title line on top of both files.
QByteArray boundary_fixture(char point) {
    QByteArray text =
        "title line of the boundaries\n"
        "10.5 45.5 1200.5 1200.5 1200.5 900 -100 -1500 -12000 -22000 -34000 -120000\n"
        "11.5 45.5 800.25 800.25 800.25 800.25 500 -2000 -15000 -25000 -38000 -120000\n"
        "12.5 -44.5 -3000 -4500 -4500 -4600 -4800 -5000 -9000 -12000 -15000 -120000\n"
        "-179.5 0.5 350 350 300 100 -200 -900 -11000 -21000 -32000 -120000\n";
    if (point != '.') text.replace('.', point);
    return text;
}

QByteArray density_fixture(char point) {
    QByteArray text =
        "title line of the densities\n"
        "10.5;45.5;1.02;0.92;2.1;2.25;2.4;2.7;2.8;2.95;3.3\n"
        "11.5;45.5;1.02;0.92;2.05;2.3;2.45;2.72;2.81;2.93;3.31\n"
        "12.5;-44.5;1.02;0.92;1.9;2.1;2.3;2.6;2.75;2.9;3.29\n"
        "-179.5;0.5;1.02;0.92;2.2;2.35;2.5;2.75;2.85;2.96;3.32\n";
    if (point != '.') text.replace('.', point);
    return text;
}

struct FullRunCase {
    const char* name;
    QLocale::Language language;
    QLocale::Territory territory;
    int density_type;
};

void PrintTo(const FullRunCase& c, std::ostream* out) { *out << c.name; }

class FullCalcTest : public CalcTest, public ::testing::WithParamInterface<FullRunCase> {};

TEST_P(FullCalcTest, WritesTheOutputsAndFillsTheResultBoxes) {
    const FullRunCase& c = GetParam();
    QLocale::setDefault(QLocale(c.language, c.territory));
    const char point = TForm1::decimal_separator();
    const bool crust = c.density_type == 1;
    write_file(path("bnd.dat"), boundary_fixture(point));
    write_file(path("dens.dat"), density_fixture(point));

    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    // Picking the density type derives txt_out from txt_bnd.
    form->rg1->item(1 - c.density_type)->click();
    form->rg1->item(c.density_type)->click();
    form->rg2->item(1)->click();
    form->txt_volume->setText(path("volume.dat"));
    const QString out = form->txt_out->text();
    EXPECT_EQ(out, path(crust ? "bnd_crust_out.dat" : "bnd_topo_out.dat"));

    form->btn_calc->click();

    EXPECT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(form->earth_radius, 6371001.0);
    const QByteArray data = read_file(out);
    ASSERT_TRUE(data.startsWith(data_header));
    // Output numbers always use a point, whatever the input locale.
    EXPECT_FALSE(data.contains(','));
    const qsizetype lines = data.count('\n');
    if (crust) {
        EXPECT_EQ(lines, 1 + 4);
        const QByteArray volume = read_file(path("volume.dat"));
        EXPECT_TRUE(volume.startsWith("    \t LON[deg]       LAT[deg]            Water_Vol"));
        EXPECT_EQ(volume.count('\n'), 1 + 4);
    } else {
        // Topo density over the model's bottom of water: the land cells only.
        EXPECT_EQ(lines, 1 + 3);
        EXPECT_TRUE(data.contains("  -179.50000000"));
        EXPECT_FALSE(QFile::exists(path("volume.dat")));
    }

    // The same run without a window gives the same files and numbers.
    RunSettings direct = form->settings();
    direct.output_path = path("direct_out.dat").toStdString();
    direct.volume_path = path("direct_volume.dat").toStdString();
    test_support::RecordingSink recorder;
    double radius = 0;
    RunOptions options;
    options.decimal_separator = point;
    const RunResult expected = run_calculation(direct, radius, recorder, options);
    ASSERT_TRUE(expected.completed);
    ASSERT_TRUE(expected.weighted_density.has_value());
    EXPECT_EQ(data, read_file(path("direct_out.dat")));
    if (crust) {
        EXPECT_EQ(read_file(path("volume.dat")), read_file(path("direct_volume.dat")));
    }

    const QString density = form->txt_density->text();
    EXPECT_EQ(density.toStdString(), format_general(*expected.weighted_density, point));
    // In the locale's notation, a plausible crustal density.
    bool ok = false;
    const double shown = QLocale().toDouble(density, &ok);
    ASSERT_TRUE(ok) << density.toStdString();
    EXPECT_GT(shown, 1.0);
    EXPECT_LT(shown, 3.4);
    EXPECT_TRUE(density.contains(QChar::fromLatin1(point)));
    if (crust) {
        EXPECT_TRUE(form->txt_average->text().isEmpty());
    } else {
        ASSERT_TRUE(expected.average_density.has_value());
        EXPECT_EQ(form->txt_average->text().toStdString(),
                  format_general(*expected.average_density, point));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, FullCalcTest,
    ::testing::Values(FullRunCase{"topo_point", QLocale::English, QLocale::UnitedStates, 0},
                      FullRunCase{"crust_point", QLocale::English, QLocale::UnitedStates, 1},
                      FullRunCase{"topo_comma", QLocale::German, QLocale::Germany, 0},
                      FullRunCase{"crust_comma", QLocale::German, QLocale::Germany, 1}),
    [](const ::testing::TestParamInfo<FullRunCase>& info) { return std::string(info.param.name); });

TEST_F(CalcTest, NoWrittenCellIsSaidInTheResultBoxes) {
    // Only the ocean cell: a topo density run over the bottom of water writes nothing.
    write_file(path("bnd.dat"), "12.5 -44.5 -3000 -4500 -4500 -4600 -4800 -5000 -9000 -12000 -15000 -120000\n");
    write_file(path("dens.dat"), "12.5 -44.5 1.02 0.92 1.9 2.1 2.3 2.6 2.75 2.9 3.29\n");
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->txt_out->setText(path("out.dat"));
    form->rg2->item(1)->click();
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(read_file(path("out.dat")), QByteArray(data_header));
    EXPECT_EQ(form->txt_density->text(), message::no_cell_written);
}

TEST_F(CalcTest, MismatchingCellsStopWithoutResults) {
    write_file(path("bnd.dat"), boundary_fixture('.'));
    QByteArray dens = density_fixture('.');
    dens.replace("11.5;45.5", "11.5;46.5");
    write_file(path("dens.dat"), dens);
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->txt_out->setText(path("out.dat"));
    form->rg2->item(1)->click();
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{message::different_cells});
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
}

// Inputs that are not what their boxes say stop the run with the message
// that says so; the earlier output and the result boxes show nothing of it.
TEST_F(CalcTest, SwappedInputFilesAreRefused) {
    write_file(path("bnd.dat"), boundary_fixture('.'));
    write_file(path("dens.dat"), density_fixture('.'));
    write_file(path("out.dat"), "earlier data");
    form->txt_bnd->setText(path("dens.dat"));
    form->txt_dens->setText(path("bnd.dat"));
    form->txt_out->setText(path("out.dat"));
    form->rg2->item(1)->click();
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{"The boundary file \"" + path("dens.dat") + "\" holds densities and the density "
                                    "file \"" + path("bnd.dat") + "\" boundaries: are the two files swapped? Nothing "
                                    "was written"});
    EXPECT_EQ(read_file(path("out.dat")), "earlier data");
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
}

// An output that names an input is refused before anything is written;
// the message names both files.
TEST_F(CalcTest, OutputThatNamesAnInputIsRefused) {
    write_file(path("bnd.dat"), boundary_fixture('.'));
    write_file(path("dens.dat"), density_fixture('.'));
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->rg2->item(1)->click();
    form->txt_out->setText(path("dens.dat"));
    form->btn_calc->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("output data file \"" + path("dens.dat") + "\"")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("density file \"" + path("dens.dat") + "\"")) << messages[0].toStdString();
    EXPECT_EQ(read_file(path("dens.dat")), density_fixture('.'));
    EXPECT_TRUE(form->txt_density->text().isEmpty());
}

// --- message boxes over a run ------------------------------------------------------

// The user reads a message box of a run for a while.  Qt's own progress
// dialog shows itself about four seconds after it was made, whatever its
// minimum duration says, so the box is held open longer than that (and
// longer than the window's own delay).  No dialog may come up over the box,
// and the box must still take a click on OK as the window system delivers
// it (a window under another modal one does not get it).
struct HeldBoxCase {
    const char* name;
    bool relief_grid;  // a missing grid: the first box comes during the run
    const char* first_message;
};

void PrintTo(const HeldBoxCase& c, std::ostream* out) { *out << c.name; }

class HeldMessageBoxTest : public CalcTest, public ::testing::WithParamInterface<HeldBoxCase> {};

TEST_P(HeldMessageBoxTest, NothingComesUpOverTheBoxAndItStillCloses) {
    const HeldBoxCase& c = GetParam();
    constexpr int hold_ms = 4500;
    write_file(path("bnd.dat"), boundary_fixture('.'));
    write_file(path("dens.dat"), density_fixture('.'));
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->txt_out->setText(path("out.dat"));
    form->txt_etopo->setText(path("missing.grd"));
    form->rg2->item(c.relief_grid ? 0 : 1)->click();
    form->set_progress_delay_ms(100);
    form->show();

    QStringList covering;
    bool closed_by_click = false;
    form->set_message_presenter([&](QWidget* parent, const QString& text) {
        messages << text;
        if (messages.size() > 1) return;  // the first box is the one held open
        // The map of the run comes only after its closing box.
        if (!form->findChildren<MapWindow*>().isEmpty()) covering << QStringLiteral("MapWindow");
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
        box.setWindowModality(Qt::ApplicationModal);
        QElapsedTimer held;
        held.start();
        QTimer watch;
        watch.setInterval(100);
        QObject::connect(&watch, &QTimer::timeout, &box, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget != &box && widget->isVisible() && widget->isModal()) {
                    covering << QString::fromLatin1(widget->metaObject()->className());
                }
            }
            if (QApplication::activeModalWidget() != &box) covering << QStringLiteral("(box not the active modal)");
            if (held.elapsed() < hold_ms) return;
            watch.stop();
            QAbstractButton* ok = box.button(QMessageBox::Ok);
            QWindow* window = box.windowHandle();
            ASSERT_NE(window, nullptr);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                              window->mapFromGlobal(ok->mapToGlobal(ok->rect().center())));
            // A box that did not take the click is closed here, so that the
            // test ends.
            QTimer::singleShot(500, &box, [&] {
                if (box.isVisible()) box.done(QMessageBox::Cancel);
            });
        });
        watch.start();
        closed_by_click = box.exec() == QMessageBox::Ok;
    });

    form->btn_calc->click();

    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.front().startsWith(QString::fromLatin1(c.first_message))) << messages.front().toStdString();
    if (c.relief_grid) {
        // The missing grid is one box: the file, the system's reason, and
        // that the grid could not be loaded.
        EXPECT_EQ(messages, QStringList{QString::fromStdString(std::string(grid_message::opening) + path("missing.grd").toStdString() +
                                                               ": No such file or directory\n" +
                                                               grid_message::not_loaded(path("missing.grd").toStdString()))});
    }
    EXPECT_TRUE(covering.isEmpty()) << covering.join(", ").toStdString();
    EXPECT_TRUE(closed_by_click);
    EXPECT_FALSE(form->run_in_progress());
    // No dialog of the run outlives it; a completed run's map window, which
    // blocks nothing, is all that may be left open.
    const QList<MapWindow*> maps = form->findChildren<MapWindow*>();
    EXPECT_EQ(maps.size(), c.relief_grid ? 0 : 1);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (maps.contains(widget)) {
            EXPECT_TRUE(widget->isVisible());
            EXPECT_FALSE(widget->isModal());
            continue;
        }
        EXPECT_FALSE(widget != form.get() && widget->isVisible()) << widget->metaObject()->className();
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HeldMessageBoxTest,
    ::testing::Values(HeldBoxCase{"success", false, message::calculated},
                      HeldBoxCase{"missing_grid", true, grid_message::opening}),
    [](const ::testing::TestParamInfo<HeldBoxCase>& info) { return std::string(info.param.name); });

// --- the map of a run ----------------------------------------------------------

// The crust density run of the fixture over the model's bottom of water.
void set_up_crust_run(TForm1& form, const QString& bnd, const QString& dens, const QString& out,
                      const QString& volume) {
    form.txt_bnd->setText(bnd);
    form.txt_dens->setText(dens);
    form.rg1->item(1)->click();
    form.rg2->item(1)->click();
    form.txt_out->setText(out);
    form.txt_volume->setText(volume);
}

// Moves the mouse over the centre of a cell of the map as the view shows it.
void hover(MapView& view, int column, int row) {
    const map::MapLayout layout;
    const QRect picture = view.picture_rect();
    const QPointF centre = QRectF(layout.cell_rect(column, row)).center();
    const QPointF at(picture.left() + centre.x() * picture.width() / layout.image.width(),
                     picture.top() + centre.y() * picture.height() / layout.image.height());
    QMouseEvent event(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

// After the closing message, the run's map opens in a window of its own that
// blocks nothing: the cell under the mouse is described, the map and the
// result grids are saved from it, and the main window runs again meanwhile.
TEST_F(CalcTest, MapWindowOpensAfterTheClosingMessage) {
    write_file(path("bnd.dat"), boundary_fixture('.'));
    write_file(path("dens.dat"), density_fixture('.'));
    set_up_crust_run(*form, path("bnd.dat"), path("dens.dat"), path("out.dat"), path("volume.dat"));
    form->show();
    int maps_at_closing_message = -1;
    form->set_message_presenter([&](QWidget*, const QString& text) {
        messages << text;
        maps_at_closing_message = static_cast<int>(form->findChildren<MapWindow*>().size());
    });
    QStringList saved;
    form->set_file_chooser([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        saved << path("saved.") + dialog.defaultSuffix();
        return saved.back();
    });

    form->btn_calc->click();

    EXPECT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(maps_at_closing_message, 0);
    const QList<MapWindow*> maps = form->findChildren<MapWindow*>();
    ASSERT_EQ(maps.size(), 1);
    QPointer<MapWindow> window = maps.front();
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("Crust density"))) << window->windowTitle().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window->grid().written_count(), 4u);

    // The cell at 10.5, 45.5 is in the data file with its density.
    const QByteArray data = read_file(path("out.dat"));
    const qsizetype line = data.indexOf("10.50000000");
    ASSERT_GE(line, 0);
    const QList<QByteArray> fields = data.mid(line, data.indexOf('\n', line) - line).simplified().split(' ');
    ASSERT_EQ(fields.size(), 4);
    hover(*window->view(), 190, 135);
    const QString degree(QChar(0x00b0));
    EXPECT_EQ(window->status_text(), "lon 10.5" + degree + ", lat 45.5" + degree + ": density " + fields[3] +
                                         " g cm-3, bottom of water " + QString::number(fields[2].toDouble(), 'f', 1) +
                                         " m");
    hover(*window->view(), 100, 100);
    EXPECT_TRUE(window->status_text().endsWith(QStringLiteral(": no value"))) << window->status_text().toStdString();

    for (QAction* action : {window->save_map_action, window->save_netcdf_action, window->save_geotiff_action}) {
        action->trigger();
    }
    EXPECT_EQ(saved, (QStringList{path("saved.png"), path("saved.nc"), path("saved.tif")}));
    QImage picture;
    ASSERT_TRUE(picture.load(path("saved.png")));
    EXPECT_EQ(picture.size(), map::MapLayout().image);
    EXPECT_TRUE(read_file(path("saved.nc")).startsWith("\x89HDF"));
    // The netCDF saved from the map names the run's inputs and options as
    // one written by the command does, and has no history.
    int file = -1;
    ASSERT_EQ(nc_open(path("saved.nc").toStdString().c_str(), NC_NOWRITE, &file), NC_NOERR);
    const auto attribute = [&](const char* name) {
        std::size_t length = 0;
        if (nc_inq_attlen(file, NC_GLOBAL, name, &length) != NC_NOERR) return std::string("<missing>");
        std::string text(length, '\0');
        nc_get_att_text(file, NC_GLOBAL, name, text.data());
        return text;
    };
    EXPECT_EQ(attribute("boundary_file"), path("bnd.dat").toStdString());
    EXPECT_EQ(attribute("density_file"), path("dens.dat").toStdString());
    EXPECT_EQ(attribute("density_type"), "crust");
    EXPECT_EQ(attribute("upper_boundary"), "bottom-water");
    EXPECT_EQ(attribute("layers"), "up_sed mid_sed low_sed up_crust mid_crust low_crust under_moho");
    EXPECT_EQ(attribute("relief_grid_file"), "<missing>");
    EXPECT_EQ(attribute("title"), "Crust density over the model's bottom of water");
    EXPECT_EQ(attribute("history"), "<missing>");
    nc_close(file);
    EXPECT_TRUE(read_file(path("saved.tif")).startsWith(QByteArray("II*\0", 4)));
    EXPECT_EQ(messages, QStringList{message::calculated});

    // The main window runs again with the map open; the new run has a map of
    // its own.
    messages.clear();
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(form->findChildren<MapWindow*>().size(), 2);
    ASSERT_FALSE(window.isNull());

    // Closed, the map window is gone.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(form->findChildren<MapWindow*>().size(), 1);
}

// Runs that give no map: no window opens and no message is added.
struct NoMapCase {
    const char* name;
    const char* bnd;
    const char* dens;
    const char* message;
};

void PrintTo(const NoMapCase& c, std::ostream* out) { *out << c.name; }

class NoMapTest : public CalcTest, public ::testing::WithParamInterface<NoMapCase> {};

TEST_P(NoMapTest, OpensNoMapWindow) {
    const NoMapCase& c = GetParam();
    write_file(path("bnd.dat"), c.bnd);
    write_file(path("dens.dat"), c.dens);
    set_up_crust_run(*form, path("bnd.dat"), path("dens.dat"), path("out.dat"), path("volume.dat"));
    form->rg1->item(0)->click();  // topo density
    form->txt_out->setText(path("out.dat"));
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)});
    EXPECT_TRUE(form->findChildren<MapWindow*>().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoMapTest,
    ::testing::Values(
        // Only an ocean cell: a topo density run over the bottom of water writes nothing.
        NoMapCase{"no_cell_written", "12.5 -44.5 -3000 -4500 -4500 -4600 -4800 -5000 -9000 -12000 -15000 -120000\n",
                  "12.5 -44.5 1.02 0.92 1.9 2.1 2.3 2.6 2.75 2.9 3.29\n", message::calculated},
        // A cell that is not a 1x1 degree cell of the global grid: the text
        // file has it, the map cannot.
        NoMapCase{"cell_off_the_lattice", "10.25 45.5 1200.5 1200.5 1200.5 900 -100 -1500 -12000 -22000 -34000 -120000\n",
                  "10.25 45.5 1.02 0.92 2.1 2.25 2.4 2.7 2.8 2.95 3.3\n", message::calculated},
        NoMapCase{"mismatching_cells", "10.5 45.5 1200.5 1200.5 1200.5 900 -100 -1500 -12000 -22000 -34000 -120000\n",
                  "11.5 45.5 1.02 0.92 2.1 2.25 2.4 2.7 2.8 2.95 3.3\n", message::different_cells}),
    [](const ::testing::TestParamInfo<NoMapCase>& info) { return std::string(info.param.name); });

// A binary grid too big for the memory is read from disk: after its message
// the run goes on, and the progress dialog (with Cancel) comes back once the
// box is closed and the delay has passed.  The density file is a pipe that
// the test fills only when the dialog is back, so the run cannot end before.
TEST_F(CalcTest, ProgressComesBackWhenTheRunGoesOnAfterABox) {
    std::signal(SIGPIPE, SIG_IGN);
    // A Surfer 6 grid of land over the fixture's first two cells.
    QByteArray grid;
    {
        QDataStream out(&grid, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        out.setFloatingPointPrecision(QDataStream::DoublePrecision);
        out.writeRawData("DSBB", 4);
        out << qint16(13) << qint16(9) << 9.5 << 12.5 << 44.5 << 46.5 << 400.0 << 400.0;
        out.setFloatingPointPrecision(QDataStream::SinglePrecision);
        for (int i = 0; i < 13 * 9; ++i) out << 400.0f;
    }
    write_file(path("relief.grd"), grid);
    write_file(path("bnd.dat"), boundary_fixture('.'));
    const std::string pipe = path("dens.dat").toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->txt_out->setText(path("out.dat"));
    form->txt_etopo->setText(path("relief.grd"));
    form->set_progress_delay_ms(100);

    bool fed = false;
    auto feed = [&] {
        if (fed) return;
        fed = true;
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const QByteArray dens = density_fixture('.');
        EXPECT_EQ(::write(fd, dens.constData(), static_cast<std::size_t>(dens.size())), dens.size());
        ::close(fd);
    };
    bool back_after_box = false;
    QObject::connect(form.get(), &TForm1::progress_shown, form.get(), [&](QWidget*) {
        if (messages == QStringList{grid_message::too_big_binary}) {
            back_after_box = true;
            feed();
        }
    });
    // Without the dialog the run would wait for the pipe for ever.
    QTimer::singleShot(10000, form.get(), feed);

    set_available_memory_for_testing(0);
    form->btn_calc->click();
    set_available_memory_for_testing(std::nullopt);

    EXPECT_TRUE(back_after_box);
    // No memory at all leaves no room for a band of the grid's rows either.
    EXPECT_EQ(messages, (QStringList{grid_message::too_big_binary,
                                     QString::fromStdString(message::no_room_for_bands(false, 0, 6, 1840)),
                                     message::calculated}));
    EXPECT_FALSE(form->run_in_progress());
}

// --- relief grid ---------------------------------------------------------------

// A text grid that covers the cells 10.5/45.5 and 11.5/45.5, land everywhere.
const QByteArray land_grid =
    "ncols 11\nnrows 7\nxllcorner 9.75\nyllcorner 44.75\ncellsize 0.25\nnodata_value -9999\n"
    "300 320 340 360 380 400 420 440 460 480 500\n"
    "310 330 350 370 390 410 430 450 470 490 510\n"
    "320 340 360 380 400 420 440 460 480 500 520\n"
    "330 350 370 390 410 430 450 470 490 510 530\n"
    "340 360 380 400 420 440 460 480 500 520 540\n"
    "350 370 390 410 430 450 470 490 510 530 550\n"
    "360 380 400 420 440 460 480 500 520 540 560\n";

class ReliefCalcTest : public CalcTest {
protected:
    // The fixture's cells with land_grid as the relief grid, outputs in the
    // scratch folder.
    void SetUp() override {
        CalcTest::SetUp();
        write_file(path("bnd.dat"), boundary_fixture('.'));
        write_file(path("dens.dat"), density_fixture('.'));
        write_file(path("relief.asc"), land_grid);
        form->txt_bnd->setText(path("bnd.dat"));
        form->txt_dens->setText(path("dens.dat"));
        form->txt_out->setText(path("out.dat"));
        form->txt_etopo->setText(path("relief.asc"));
    }
};

TEST_F(ReliefCalcTest, TopoDensityOverTheReliefGrid) {
    form->btn_calc->click();

    ASSERT_EQ(messages, QStringList{message::calculated});
    RunSettings direct = form->settings();
    direct.output_path = path("direct_out.dat").toStdString();
    test_support::RecordingSink recorder;
    double radius = 0;
    const RunResult expected = run_calculation(direct, radius, recorder);
    ASSERT_TRUE(expected.completed);
    ASSERT_TRUE(expected.weighted_density.has_value());
    EXPECT_EQ(expected.cells_written, 2u);
    EXPECT_EQ(read_file(path("out.dat")), read_file(path("direct_out.dat")));
    EXPECT_EQ(form->txt_density->text().toStdString(), format_general(*expected.weighted_density));
}

// A typed "FILE?VAR" reads variable VAR of a netCDF file: a file whose
// first variable is sea and whose second, "land", holds land_grid's heights
// gives the text grid's output.
TEST_F(ReliefCalcTest, TypedNetcdfVariableIsRead) {
    if (std::system("command -v ncgen > /dev/null 2>&1") != 0) GTEST_SKIP() << "ncgen is not installed";
    form->btn_calc->click();
    ASSERT_EQ(messages, QStringList{message::calculated});
    const auto from_text = read_file(path("out.dat"));

    std::string cdl = "netcdf relief {\ndimensions:\n  lon = 11 ;\n  lat = 7 ;\nvariables:\n"
                      "  double lon(lon) ;\n    lon:units = \"degrees_east\" ;\n"
                      "  double lat(lat) ;\n    lat:units = \"degrees_north\" ;\n"
                      "  float sea(lat, lon) ;\n  float land(lat, lon) ;\ndata:\n  lon = ";
    for (int c = 0; c < 11; ++c) cdl += (c ? ", " : "") + std::to_string(9.75 + 0.25 * c);
    cdl += " ;\n  lat = ";
    for (int r = 0; r < 7; ++r) cdl += (r ? ", " : "") + std::to_string(44.75 + 0.25 * r);
    std::string sea, land;
    for (int r = 0; r < 7; ++r)  // south first; land_grid's rows run from the north
        for (int c = 0; c < 11; ++c) {
            sea += (sea.empty() ? "" : ", ") + std::string("-3000");
            land += (land.empty() ? "" : ", ") + std::to_string(300 + 10 * (6 - r) + 20 * c);
        }
    cdl += " ;\n  sea = " + sea + " ;\n  land = " + land + " ;\n}\n";
    write_file(path("relief.cdl"), QByteArray::fromStdString(cdl));
    const std::string command = "ncgen -b -k classic -o '" + path("relief.nc").toStdString() + "' '" +
                                path("relief.cdl").toStdString() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    messages.clear();
    form->txt_out->setText(path("netcdf_out.dat"));
    form->txt_etopo->setText(path("relief.nc") + "?land");
    form->btn_calc->click();
    ASSERT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(read_file(path("netcdf_out.dat")), from_text);
}

// A text grid that does not fit into memory ends the program after its
// message; the window leaves its event loop with status 0.
TEST_F(ReliefCalcTest, TextGridTooBigForMemoryEndsTheApplication) {
    int exits = 0;
    form->set_application_exit([&] { ++exits; });

    set_available_memory_for_testing(0);
    form->btn_calc->click();
    set_available_memory_for_testing(std::nullopt);

    EXPECT_EQ(messages, QStringList{grid_message::too_big_text});
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(QFile::exists(path("out.dat")));
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
    EXPECT_FALSE(form->run_in_progress());
}

// --- cancel ------------------------------------------------------------------

// The density file is a pipe that the test fills only after it pressed
// Cancel, so the run cannot have finished before the press.
TEST_F(CalcTest, CancelStopsTheRunAndEmptiesTheResultBoxes) {
    std::signal(SIGPIPE, SIG_IGN);
    constexpr int cells = 600;
    QByteArray bnd;
    QByteArray dens;
    for (int i = 0; i < cells; ++i) {
        const QByteArray lon = QByteArray::number(-179.5 + i % 360);
        const QByteArray lat = QByteArray::number(-89.5 + i / 360);
        bnd += lon + " " + lat + " 500 500 500 300 -100 -1500 -12000 -22000 -34000 -120000\n";
        dens += lon + " " + lat + " 1.02 0.92 2.1 2.25 2.4 2.7 2.8 2.95 3.3\n";
    }
    write_file(path("bnd.dat"), bnd);
    const std::string pipe = path("dens.dat").toStdString();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    form->txt_bnd->setText(path("bnd.dat"));
    form->txt_dens->setText(path("dens.dat"));
    form->txt_out->setText(path("out.dat"));
    write_file(path("out.dat"), "earlier data");
    form->rg2->item(1)->click();
    form->set_progress_delay_ms(0);

    bool dialog_seen = false;
    bool modal = false;
    bool window_blocked = false;
    bool fed = false;
    QObject::connect(form.get(), &TForm1::progress_shown, form.get(), [&](QWidget* dialog) {
        dialog_seen = true;
        modal = dialog->isModal();
        window_blocked = form->testAttribute(Qt::WA_Disabled) || QApplication::activeModalWidget() == dialog;
        auto* cancel = dialog->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        // The run stays in the pipe's open until a writer comes.
        int fd = -1;
        for (int tries = 0; tries < 1000 && fd < 0; ++tries) {
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(fd, 0);
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        // Less than the pipe's buffer: the write does not wait for the reader.
        ASSERT_LT(dens.size(), 65536);
        EXPECT_EQ(::write(fd, dens.constData(), static_cast<std::size_t>(dens.size())), dens.size());
        ::close(fd);
        fed = true;
    });

    form->btn_calc->click();

    EXPECT_TRUE(dialog_seen);
    EXPECT_TRUE(modal);
    EXPECT_TRUE(window_blocked);
    EXPECT_TRUE(fed);
    EXPECT_EQ(messages, QStringList{message::cancelled});
    EXPECT_TRUE(form->txt_density->text().isEmpty());
    EXPECT_TRUE(form->txt_average->text().isEmpty());
    EXPECT_FALSE(form->run_in_progress());
    // The data file was not replaced, and no temporary file is left.
    EXPECT_EQ(read_file(path("out.dat")), "earlier data");
    EXPECT_EQ(QDir(path("")).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"bnd.dat", "dens.dat", "out.dat"}));
    // The window is usable again: a second run goes through.
    messages.clear();
    ::unlink(pipe.c_str());
    write_file(path("dens.dat"), dens);
    form->btn_calc->click();
    EXPECT_EQ(messages, QStringList{message::calculated});
    EXPECT_EQ(read_file(path("out.dat")).count('\n'), 1 + cells);
}

}  // namespace
}  // namespace crustdens::gui::test
