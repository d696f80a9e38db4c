// The main window's layout, file choosers and option handlers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>
#include <QSet>

#include <functional>
#include <string>
#include <vector>

#include "gui/form1.hpp"
#include "gui_fixture.hpp"
#include "scratch_files.hpp"

namespace crustdens::gui::test {
namespace {

using Accessor = std::function<QWidget*(TForm1&)>;
// Expands to two comma-separated initialisers, the member's name as text and an accessor for it,
// and so fills the first two fields of a ControlCase. Both come from one token, so renaming a
// member in the window also changes the object name the layout test looks up.
#define MEMBER(name) #name, [](TForm1& f) -> QWidget* { return f.name; }

// One row of the designed layout. It holds an accessor and not a pointer because the table is
// built during static initialisation, when no window exists yet; a test passes its own window to
// the accessor.
struct ControlCase {
    const char* name;
    Accessor member;
    // Left, top, width and height in pixels, relative to the window. For labels and check boxes
    // the width is a minimum, for other controls it is exact.
    QRect geometry;
    // A nullptr also switches the test to the checks for edits: empty text and not read-only.
    const char* caption;  // label, button or group text; nullptr for edits
};

// The designed place of each listed control, read by the two tests that loop over it: one compares
// the window with these numbers, the other uses just the accessors to compare the window with
// itself after a resize. A control without a row, such as txt_region_w, is covered by neither, so
// a new control needs a row here to have its place checked.
const std::vector<ControlCase> layout_table = {
    {MEMBER(Label1), {8, 14, 720, 13},
     "Input boundaries   ( LON[deg],  LAT[deg], Top_Water, Bot_Water,  Ice, Up_sed,  Mid_sed, "
     "Low_sed, Up_crust, Mid_crust, Moho_depth, UnderMoho)"},
    {MEMBER(txt_bnd), {177, 33, 496, 21}, nullptr},
    {MEMBER(btn_bnd), {679, 33, 25, 21}, "..."},
    {MEMBER(Label2), {9, 57, 615, 13},
     "Input densities   ( LON[deg], LAT[deg], Water, Ice, Up_sed, Mid_sed, Low_sed, Up_crust, "
     "Mid_crust, Low_crust, Under_Moho) "},
    {MEMBER(txt_dens), {178, 78, 496, 21}, nullptr},
    {MEMBER(btn_dens), {680, 78, 25, 21}, "..."},
    {MEMBER(chb_builtin), {8, 80, 160, 17}, "CRUST1.0 (built in)"},
    {MEMBER(chb_model), {8, 402, 160, 17}, "Model file (netCDF)"},
    {MEMBER(txt_model), {177, 400, 496, 21}, nullptr},
    {MEMBER(btn_model), {679, 400, 25, 21}, "..."},
    {MEMBER(rg1), {176, 110, 497, 48}, "Density type"},
    {MEMBER(Label4), {7, 182, 150, 13}, "Upper boundary (ETOPO1 grid)"},
    {MEMBER(txt_etopo), {175, 179, 496, 21}, nullptr},
    {MEMBER(btn_etopo), {677, 179, 25, 21}, "..."},
    {MEMBER(rg2), {174, 214, 497, 49}, "Upper boundary"},
    {MEMBER(chb_ice), {177, 279, 112, 17}, "Include ICE layer"},
    {MEMBER(chb_water), {352, 279, 129, 17}, "Include WATER layer"},
    {MEMBER(chb_upsed), {177, 310, 112, 17}, "Include UP_SED"},
    {MEMBER(chb_midsed), {352, 310, 129, 17}, "Include MIS_SED"},
    {MEMBER(chb_lowsed), {528, 310, 129, 17}, "Include LOW_SED"},
    {MEMBER(chb_upcrust), {177, 342, 112, 17}, "Include UP_CRUST"},
    {MEMBER(chb_midcrust), {352, 342, 129, 17}, "Include MID_CRUST"},
    {MEMBER(chb_lowcrust), {528, 342, 129, 17}, "Include LOW_CRUST"},
    {MEMBER(chb_undermoho), {178, 374, 161, 17}, "Include UNDER_MOHO layer"},
    {MEMBER(Label6), {5, 431, 116, 13}, "Output volume data file "},
    {MEMBER(txt_volume), {173, 434, 496, 21}, nullptr},
    {MEMBER(Label20), {5, 463, 79, 13}, "Output data file "},
    {MEMBER(txt_out), {174, 461, 496, 21}, nullptr},
    {MEMBER(Label3), {173, 499, 163, 13}, "Volume weighted density [g.cm-3]"},
    {MEMBER(txt_density), {413, 496, 177, 21}, nullptr},
    {MEMBER(Label5), {173, 536, 193, 13}, "Average (no weighted) density [g.cm-3]"},
    {MEMBER(txt_average), {413, 523, 177, 21}, nullptr},
    {MEMBER(btn_calc), {549, 552, 75, 25}, "&Calc"},
    {MEMBER(btn_exit), {630, 552, 75, 25}, "E&xit"},
};

// Tries the widget kinds in turn, since Qt has no common accessor for a caption. Push buttons and
// check boxes both match QAbstractButton. An unmatched kind gives a visible marker and not an
// empty string, so the comparison fails with a text that tells why.
QString caption_of(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    return QStringLiteral("<unknown kind>");
}

using LayoutTest = WindowTest;

// Takes each control through the table's accessor and checks it in three steps: identity and
// parent, then geometry, then caption or edit state. The geometry rule depends on the kind of
// control, because a caption's width varies with the installed font.
TEST_F(LayoutTest, EveryControlHasItsNamePositionSizeAndCaption) {
    for (const ControlCase& c : layout_table) {
        SCOPED_TRACE(c.name);
        QWidget* member = c.member(*form);
        ASSERT_NE(member, nullptr);
        // The lookup goes by object name, so this fails when the name was not set on the widget or
        // when another child carries the same name and is found first.
        EXPECT_EQ(form->findChild<QWidget*>(QString::fromLatin1(c.name)), member);
        // A direct child of the window has its geometry in window coordinates, which is what the
        // table's numbers assume.
        EXPECT_EQ(member->parentWidget(), form.get());
        // Push buttons, edits and radio groups take the other branch and must match the table
        // exactly.
        if (qobject_cast<QLabel*>(member) != nullptr || qobject_cast<QCheckBox*>(member) != nullptr) {
            // A caption is never cut: a control whose caption is wider in the
            // font at hand grows to the right from its designed place.
            const int needed = member->sizeHint().width();
            // Growth may only go to the right: the top left corner and the height stay as designed
            // even when the caption needs more room.
            EXPECT_EQ(member->pos(), c.geometry.topLeft());
            EXPECT_EQ(member->height(), c.geometry.height());
            EXPECT_GE(member->width(), needed);
            // Label6 is designed 116 wide. If its text needs 100, the width must be exactly 116;
            // if it needs 130, the width must be at least 130 and the designed value no longer
            // applies.
            if (needed <= c.geometry.width()) {
                EXPECT_EQ(member->width(), c.geometry.width());
            }
        } else {
            EXPECT_EQ(member->geometry(), c.geometry);
        }
        // The two branches are exclusive: a row with a caption compares text, and a row without
        // one must be a line edit that starts empty and accepts typing.
        if (c.caption != nullptr) {
            EXPECT_EQ(caption_of(member), QString::fromLatin1(c.caption));
        } else {
            auto* edit = qobject_cast<QLineEdit*>(member);
            // Stops the test here if a row without a caption is not a line edit, since the next
            // two checks dereference the pointer.
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(edit->text().isEmpty());
            EXPECT_FALSE(edit->isReadOnly());
        }
    }
}

// Checks the window itself and not its children. The font size is compared in pixels because the
// layout table is in pixels too; a size in points would change with the screen's resolution.
TEST_F(LayoutTest, WindowCaptionSizeFontAndPlacement) {
    EXPECT_EQ(form->windowTitle(),
              "Crust 1 - densities (calculation volume weighted topo and crust density)");
    EXPECT_EQ(form->size(), QSize(741, 585));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->font().family(), "Tahoma");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // One pixel of slack covers integer rounding. On a screen 1920 wide the centre is 959; a
    // window 741 wide would start at 589.5, so it starts at 589 or 590 and has its centre at 959
    // or 960.
    EXPECT_LE(std::abs(form->geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(form->geometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(form->OpenDialog1->objectName(), "OpenDialog1");
    // The dialog is a member of the window and exists from the start, but it must stay hidden
    // until a chooser button is pressed.
    EXPECT_FALSE(form->OpenDialog1->isVisible());
}

// Guards against a layout manager or anchors that would move the controls with the window's edges.
TEST_F(LayoutTest, ControlsKeepTheirPlaceWhenTheWindowIsResized) {
    std::vector<QRect> designed;
    // Records the real geometry and not the table's, because a label or check box may have grown
    // to fit its caption.
    for (const ControlCase& c : layout_table) designed.push_back(c.member(*form)->geometry());
    form->show();
    form->resize(1000, 800);
    // Now smaller than the design: btn_exit at 630, 552 lies outside a window of 600 by 400 and
    // still must not be moved inside it.
    form->resize(600, 400);
    for (std::size_t i = 0; i < layout_table.size(); ++i) {
        SCOPED_TRACE(layout_table[i].name);
        EXPECT_EQ(layout_table[i].member(*form)->geometry(), designed[i]);
    }
}

// Fixes the state a user meets before touching anything: the first item selected in both radio
// groups, ice and water off, the seven other layers on. The handler tests further down start from
// this state, so a changed default shows up there as well.
TEST_F(LayoutTest, InitialStatesOfOptionsAndLayerBoxes) {
    EXPECT_EQ(form->rg1->item_index(), 0);
    EXPECT_EQ(form->rg2->item_index(), 0);
    // Fatal on purpose: the lines below dereference items 0 and 1.
    ASSERT_EQ(form->rg1->item_count(), 2);
    ASSERT_EQ(form->rg2->item_count(), 2);
    EXPECT_EQ(form->rg1->item(0)->text(), "Topo density");
    EXPECT_EQ(form->rg1->item(1)->text(), "Crust density");
    EXPECT_EQ(form->rg2->item(0)->text(), "Etopo1 grid (bed or ice)");
    EXPECT_EQ(form->rg2->item(1)->text(), "Bottom water (CRUST1)");
    // Two items in two columns, side by side.
    EXPECT_EQ(form->rg1->item(0)->y(), form->rg1->item(1)->y());
    // Strictly less, so the two items do not overlap: the last pixel column of the first lies left
    // of the second.
    EXPECT_LT(form->rg1->item(0)->geometry().right(), form->rg1->item(1)->x());

    // Start-up: the relief grid is selected, yet ice and water stay enabled.
    for (QCheckBox* box : {form->chb_ice, form->chb_water}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(box->isEnabled());
    }
    for (QCheckBox* box : {form->chb_upsed, form->chb_midsed, form->chb_lowsed, form->chb_upcrust,
                           form->chb_midcrust, form->chb_lowcrust, form->chb_undermoho}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_TRUE(box->isChecked());
        EXPECT_TRUE(box->isEnabled());
    }
    // Walks the window's direct children and not a fixed list, so chb_builtin, chb_model and any
    // check box added later must follow the same look.
    for (QCheckBox* box : form->findChildren<QCheckBox*>(Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(box->objectName().toStdString());
        // Caption on the left, box at the right edge.
        auto* left = qobject_cast<TCheckBox*>(box);
        // A plain QCheckBox draws its box on the other side and has no box_rect(), so the cast
        // must succeed before the mark can be measured.
        ASSERT_NE(left, nullptr);
        const QRect mark = left->box_rect();
        // Qt's right() is the last pixel inside the rectangle. For a control 112 wide that pixel
        // is at most 111, and the test accepts 109 to 111 and beyond, so no more than two pixels
        // stay free at the edge.
        EXPECT_GE(mark.right(), box->width() - 3);
        // The mark must start beyond the text's own width, otherwise caption and box would overlap
        // in a wide font.
        EXPECT_GT(mark.left(), box->fontMetrics().horizontalAdvance(box->text()));
    }
    EXPECT_EQ(form->earth_radius, 0.0);
}

// Walks Qt's focus chain from txt_bnd and notes the object name of each stop. Enabled state is not
// looked at, so txt_model and btn_model appear although they rest at start-up; the list therefore
// describes the designed order and not the stops of one particular state.
TEST_F(LayoutTest, KeyboardOrderFollowsTheTabIndices) {
    const QStringList expected = {"txt_bnd",     "txt_dens",    "txt_out",      "btn_exit",
                                  "btn_calc",    "btn_bnd",     "btn_dens",     "chb_ice",
                                  "chb_water",   "rg1",         "txt_density",  "txt_etopo",
                                  "btn_etopo",   "rg2",         "txt_average",  "chb_upsed",
                                  "chb_midsed",  "chb_lowsed",  "chb_upcrust",  "chb_midcrust",
                                  "chb_lowcrust", "chb_undermoho", "txt_volume", "chb_builtin",
                                  "chb_model",   "txt_model",   "btn_model",   "txt_region_w",
                                  "txt_region_e", "txt_region_s", "txt_region_n", "txt_total_volume",
                                  "txt_total_mass"};
    QStringList order;
    QWidget* widget = form->txt_bnd;
    QSet<QWidget*> seen;
    // The focus chain is a ring, so the walk ends at the first widget met twice; without the set
    // it would never stop.
    while (widget != nullptr && !seen.contains(widget)) {
        seen.insert(widget);
        // Leaves out the window itself, widgets that belong to another window such as a dialog,
        // and widgets that the Tab key cannot reach.
        if (widget->window() == form.get() && widget != form.get() &&
            (widget->focusPolicy() & Qt::TabFocus) != 0) {
            // A radio group's items stand for the group.
            QWidget* control = qobject_cast<TRadioGroup*>(widget->parentWidget()) != nullptr
                                   ? widget->parentWidget()
                                   : widget;
            // Both radio buttons of a group map to the group's name, so two neighbours in the
            // chain give a single entry, rg1 or rg2. Only neighbours are merged: a group whose
            // items were split apart in the chain would be listed twice and fail.
            if (order.isEmpty() || order.back() != control->objectName()) {
                order << control->objectName();
            }
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, expected);
    // Labels take no focus.
    for (QLabel* label : form->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << label->objectName().toStdString();
    }
}

// --- file choosers ---------------------------------------------------------

struct ChooserCase {
    // Names the case and serves as the suffix of the generated test's name, so it must be unique
    // among the rows and hold just letters, digits and underscores.
    const char* button;
    std::function<QPushButton*(TForm1&)> pick;
    const char* title;
    QStringList filters;
    const char* suffix;
    const char* chosen;
    // Edits are given by object name, so the test can compare while it loops over the window's
    // edits.
    const char* filled;       // the edit that receives the path
    const char* derived;      // the edit that is derived, or nullptr
    const char* derived_text;
};

// GoogleTest finds this by argument-dependent lookup and prints the short case name in its
// reports; without it a failing case would be shown as raw bytes.
void PrintTo(const ChooserCase& c, std::ostream* out) { *out << c.button; }

// Joins the fixture that owns the window with the parameter source, so each row runs against the
// fixture's window.
class FileChooserTest : public WindowTest, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(FileChooserTest, ConfiguresTheDialogAndFillsTheBoxes) {
    const ChooserCase& c = GetParam();
    // Gives each edit a text of its own first. An edit that the handler should leave alone then
    // proves it by still holding its mark, which an empty box could not.
    for (QLineEdit* edit : form->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        edit->setText("kept " + edit->objectName());
    }
    int shown = 0;
    // The callback takes the place of showing the dialog, so no modal loop runs and the click
    // returns at once with the handler's work done.
    form->set_file_chooser([&](QFileDialog& dialog) {
        ++shown;
        // The choosers share one dialog object. Title, filters and suffix therefore have to be set
        // again on each click, or they would remain from the chooser before.
        EXPECT_EQ(&dialog, form->OpenDialog1);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.nameFilters(), c.filters);
        EXPECT_EQ(dialog.defaultSuffix(), c.suffix);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        return QString::fromUtf8(c.chosen);
    });
    c.pick(*form)->click();
    // Without this count a button that is not connected would skip the expectations inside the
    // callback unnoticed.
    EXPECT_EQ(shown, 1);
    for (QLineEdit* edit : form->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        const QString name = edit->objectName();
        SCOPED_TRACE(name.toStdString());
        if (name == c.filled) {
            EXPECT_EQ(edit->text(), QString::fromUtf8(c.chosen));
        } else if (c.derived != nullptr && name == c.derived) {
            EXPECT_EQ(edit->text(), QString::fromUtf8(c.derived_text));
        } else {
            // Reached also for txt_out and txt_volume in the grid case, whose derived edit is
            // nullptr: choosing a grid must leave the output names alone.
            EXPECT_EQ(edit->text(), "kept " + name);
        }
    }
}

// The accessors take the window as argument because the rows below are built before any window
// exists.
const auto bnd = [](TForm1& f) { return f.btn_bnd; };
const auto dens = [](TForm1& f) { return f.btn_dens; };
const auto etopo = [](TForm1& f) { return f.btn_etopo; };

// The rows pin down how names are derived. For a boundary file only the extension of the last path
// part goes: bnd.old.dat gives bnd.old_topo_out.dat, and the dot in /data/a.b/bnd is kept because
// it belongs to the folder. The word topo comes from the density type selected at start-up. For a
// density file the folder keeps its trailing slash and another one is added, so
// /data/model/dens.dat gives /data/model//crust1_volume_area.dat; the double slash is expected.
INSTANTIATE_TEST_SUITE_P(
    Choosers, FileChooserTest,
    ::testing::Values(
        ChooserCase{"boundary", bnd, "Open input boundaries (LON, LAT, bnd, ...)", {"Data (*.dat)"}, "dat",
                    "/data/model/bnd.dat", "txt_bnd", "txt_out", "/data/model/bnd_topo_out.dat"},
        ChooserCase{"boundary_two_dots", bnd, "Open input boundaries (LON, LAT, bnd, ...)",
                    {"Data (*.dat)"}, "dat", "/data/model/bnd.old.dat", "txt_bnd", "txt_out",
                    "/data/model/bnd.old_topo_out.dat"},
        ChooserCase{"boundary_dotted_folder", bnd, "Open input boundaries (LON, LAT, bnd, ...)",
                    {"Data (*.dat)"}, "dat", "/data/a.b/bnd", "txt_bnd", "txt_out",
                    "/data/a.b/bnd_topo_out.dat"},
        ChooserCase{"density", dens, "Open input densities (LON, LAT, bnd, ...)", {"Data (*.dat)"}, "dat",
                    "/data/model/dens.dat", "txt_dens", "txt_volume",
                    "/data/model//crust1_volume_area.dat"},
        ChooserCase{"density_in_root", dens, "Open input densities (LON, LAT, bnd, ...)", {"Data (*.dat)"},
                    "dat", "/dens.dat", "txt_dens", "txt_volume", "//crust1_volume_area.dat"},
        ChooserCase{"grid", etopo, "Open upper boundary (Etopo1 grid)",
                    {"Geosoft or Surfer Grid (*.grd)", "ESRI EHdr Grid (*.bil *.flt)", "ESRI ASCII Grid (*.asc)",
                     "netCDF Grid (*.nc *.grd *.cdf *.nc4)", "GeoTIFF Grid (*.tif *.tiff)",
                     "GDAL Virtual Raster (*.vrt)", "All files (*)"},
                    "grd",
                    "/data/etopo1_bed.grd", "txt_etopo",
                    nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ChooserCase>& info) { return std::string(info.param.button); });

// The user picks a file in each chooser in turn; the next chooser must not
// offer the file picked in the one before.
TEST_F(WindowTest, EveryChooserOpensWithAnEmptyFileName) {
    const test_support::ScratchDir dir{"crustdens_gui_chooser"};
    const QString picked = QString::fromStdString((dir / "picked.dat").string());
    // The picked file really exists, as it would for a user, and the scratch folder holds it for
    // the length of the test.
    test_support::write_file(dir / "picked.dat", "");
    QStringList names_offered;
    form->set_file_chooser([&](QFileDialog& dialog) {
        // The name box of Qt's own dialog (the one used without a native
        // file dialog, as here).
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // A missing name box is recorded as text, so a Qt dialog built differently fails the final
        // comparison and does not pass as an empty name.
        names_offered << (name != nullptr ? name->text() : QStringLiteral("(no name box)"));
        // Checks the dialog's own selection as well as the visible name box, since the two can
        // differ.
        EXPECT_FALSE(dialog.selectedFiles().contains(picked));
        // What picking the file leaves in the dialog.
        dialog.setDirectory(QString::fromStdString(dir.path().string()));
        dialog.selectFile(picked);
        return picked;
    });
    // The boundary button comes twice, so the test also covers a chooser opened again after it has
    // itself been used.
    for (QPushButton* button : {form->btn_bnd, form->btn_etopo, form->btn_dens, form->btn_bnd}) button->click();
    // Four clicks, four empty names. The length of the list also shows that each click reached the
    // chooser.
    EXPECT_EQ(names_offered, QStringList(4, QString()));
}

// Fills the boxes that the three choosers write to, including the derived ones, then cancels each
// chooser. The hand-typed output name matters most: it must not be derived again from the old
// input path.
TEST_F(WindowTest, CancelledFileDialogChangesNothing) {
    form->txt_bnd->setText("/old/bnd.dat");
    form->txt_out->setText("/old/hand typed.dat");
    form->txt_dens->setText("/old/dens.dat");
    form->txt_volume->setText("/old/volume.dat");
    form->txt_etopo->setText("/old/grid.grd");
    int shown = 0;
    form->set_file_chooser([&](QFileDialog&) {
        ++shown;
        // An empty path is how the chooser reports that the user cancelled.
        return QString();
    });
    for (QPushButton* button : {form->btn_bnd, form->btn_dens, form->btn_etopo}) button->click();
    // Shows that the handlers did run, so the unchanged texts below are a result of the cancel and
    // not of dead buttons.
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(form->txt_bnd->text(), "/old/bnd.dat");
    EXPECT_EQ(form->txt_out->text(), "/old/hand typed.dat");
    EXPECT_EQ(form->txt_dens->text(), "/old/dens.dat");
    EXPECT_EQ(form->txt_volume->text(), "/old/volume.dat");
    EXPECT_EQ(form->txt_etopo->text(), "/old/grid.grd");
    EXPECT_TRUE(messages.isEmpty());
}

// A path typed into the box derives the output names as a chosen one does;
// a path set by the program (a restored session) leaves them.
TEST_F(WindowTest, TypedInputPathsDeriveTheOutputNames) {
    // Selects crust density first, so the derived name shows that typing uses the current type and
    // not the start-up one.
    form->rg1->item(1)->click();
    form->txt_bnd->clear();
    // Simulated keys make the edit emit textEdited, which setText() never does. That signal is
    // what separates a typed path from one set by the program.
    QTest::keyClicks(form->txt_bnd, "/m/bnd.dat");
    EXPECT_EQ(form->txt_out->text(), "/m/bnd_crust_out.dat");
    form->txt_dens->clear();
    QTest::keyClicks(form->txt_dens, "/m/v2/dens.dat");
    EXPECT_EQ(form->txt_volume->text(), "/m/v2//crust1_volume_area.dat");
    form->txt_out->setText("/mine/out.dat");
    form->txt_volume->setText("/mine/vol.dat");
    // Changing the input boxes with setText() must leave the two output names just set. A handler
    // tied to textChanged would overwrite them here, and a restored session would lose its own
    // output names in the same way.
    form->txt_bnd->setText("/other/bnd.dat");
    form->txt_dens->setText("/other/dens.dat");
    EXPECT_EQ(form->txt_out->text(), "/mine/out.dat");
    EXPECT_EQ(form->txt_volume->text(), "/mine/vol.dat");
}

// The output name is built when the file is chosen, from the type selected then, so the order of
// type and file does not matter to the user.
TEST_F(WindowTest, BoundaryFileTakesTheDensityTypeSelectedAtThatMoment) {
    form->rg1->item(1)->click();
    form->set_file_chooser([](QFileDialog&) { return QStringLiteral("/m/bnd.dat"); });
    form->btn_bnd->click();
    EXPECT_EQ(form->txt_out->text(), "/m/bnd_crust_out.dat");
}

// --- option handlers -------------------------------------------------------

TEST_F(WindowTest, DensityTypeRederivesTheOutputName) {
    // Before any boundary file: the suffix alone.
    form->rg1->item(1)->click();
    // With txt_bnd empty there is no stem, so the name consists of the suffix only.
    EXPECT_EQ(form->txt_out->text(), "_crust_out.dat");
    form->rg1->item(0)->click();
    EXPECT_EQ(form->txt_out->text(), "_topo_out.dat");

    // A hand-typed output path is replaced when the type changes.
    form->txt_bnd->setText("/survey/v1.2/bnd.txt");
    // Set after the input path, so that a stale name is in the box when the type changes.
    form->txt_out->setText("/elsewhere/mine.dat");
    form->rg1->item(1)->click();
    // The extension .txt is dropped, while the dot in the folder v1.2 stays.
    EXPECT_EQ(form->txt_out->text(), "/survey/v1.2/bnd_crust_out.dat");
    form->rg1->item(0)->click();
    EXPECT_EQ(form->txt_out->text(), "/survey/v1.2/bnd_topo_out.dat");

    // Clicking the item already selected is no change of type.
    form->txt_out->setText("/elsewhere/mine.dat");
    form->rg1->item(0)->click();
    // The hand-typed name survives because nothing was switched; a handler that reacted to plain
    // clicks would have replaced it.
    EXPECT_EQ(form->txt_out->text(), "/elsewhere/mine.dat");
}

// Plays a sequence on one window in which each step starts from the state the previous one left.
// Order matters: the marks have to be set before the test can show that bottom water keeps them
// and the relief grid clears them.
TEST_F(WindowTest, UpperBoundaryEnablesOrClearsIceAndWater) {
    struct Step {
        int pick;            // rg2 item clicked (-1: the user checks both boxes)
        // The state expected of both boxes after the step, not a setting applied before it.
        bool enabled;
        bool checked;
    };
    const std::vector<Step> steps = {
        {-1, true, true},   // start-up quirk: enabled although the grid is selected
        {1, true, true},    // bottom water: enabled, the marks stay
        {0, false, false},  // relief grid: unchecked and disabled
        {1, true, false},   // bottom water again: enabled, still unchecked
        {-1, true, true},
        {0, false, false},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // click() toggles a box and does nothing on a disabled one, so a -1 step gives checked
        // boxes only where they are enabled and unchecked before it, as in steps 0 and 4.
        if (steps[i].pick < 0) {
            form->chb_ice->click();
            form->chb_water->click();
        } else {
            form->rg2->item(steps[i].pick)->click();
        }
        for (QCheckBox* box : {form->chb_ice, form->chb_water}) {
            EXPECT_EQ(box->isEnabled(), steps[i].enabled) << box->objectName().toStdString();
            EXPECT_EQ(box->isChecked(), steps[i].checked) << box->objectName().toStdString();
        }
    }
}

// The model file replaces the two input files and the built-in model: the
// input boxes rest, its own box and button work, the outputs are named after
// it, and the built-in model and the model file exclude each other.
TEST_F(WindowTest, ModelFileReplacesTheInputFilesAndTheBuiltinModel) {
    // The four controls that rest together. They are checked after each switch, so the list is
    // kept in one place.
    const auto files = [&] {
        return std::vector<QWidget*>{form->txt_bnd, form->txt_dens, form->btn_bnd, form->btn_dens};
    };
    // Before the model file is chosen as the source, its own controls rest.
    EXPECT_FALSE(form->txt_model->isEnabled());
    EXPECT_FALSE(form->btn_model->isEnabled());
    form->chb_model->click();
    for (QWidget* control : files()) EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(form->txt_model->isEnabled());
    EXPECT_TRUE(form->btn_model->isEnabled());
    int shown = 0;
    form->set_file_chooser([&](QFileDialog& dialog) {
        ++shown;
        EXPECT_EQ(dialog.windowTitle(), "Open model file (netCDF)");
        EXPECT_EQ(dialog.nameFilters(), (QStringList{"netCDF (*.nc *.nc4 *.cdf)", "All files (*)"}));
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        return QStringLiteral("/data/europe.nc");
    });
    form->btn_model->click();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(form->txt_model->text(), "/data/europe.nc");
    // The model file is treated like a boundary file for the output name: /data/europe.nc loses
    // its extension and gains the suffix of the type.
    EXPECT_EQ(form->txt_out->text(), "/data/europe_topo_out.dat");
    // As for a density file: its folder and the window's separator.
    EXPECT_EQ(form->txt_volume->text(), "/data//crust1_volume_area.dat");
    form->rg1->item(1)->click();
    EXPECT_EQ(form->txt_out->text(), "/data/europe_crust_out.dat");
    // One model file serves as both inputs, so settings() reports the same path twice while the
    // two input boxes rest.
    EXPECT_EQ(form->settings().boundary_path, "/data/europe.nc");
    EXPECT_EQ(form->settings().density_path, "/data/europe.nc");

    // Switching straight from one source to the other must uncheck the first and keep the input
    // boxes resting; they must not come back in between.
    form->chb_builtin->click();
    EXPECT_FALSE(form->chb_model->isChecked());
    EXPECT_FALSE(form->txt_model->isEnabled());
    for (QWidget* control : files()) EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(form->txt_out->text(), "crust1_crust_out.dat");
    form->chb_model->click();
    EXPECT_FALSE(form->chb_builtin->isChecked());
    // The model path stayed in its box while it was disabled, so the name can be derived again
    // without a new choice.
    EXPECT_EQ(form->txt_out->text(), "/data/europe_crust_out.dat");
    // With neither source checked, the two input files count again and their controls wake up.
    form->chb_model->click();
    for (QWidget* control : files()) EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

// The built-in model rests the two path boxes and their buttons and names
// the outputs as the command line does for it; unchecked, the boxes and
// the names derived from them come back.
TEST_F(WindowTest, BuiltinModelRestsThePathBoxes) {
    // Sets all but the last letter by program, then types it. The single key press triggers the
    // derivation from the whole text, /data/b.dat, without simulating the full path.
    form->txt_bnd->setText("/data/b.da");
    QTest::keyClicks(form->txt_bnd, "t");
    form->txt_dens->setText("/data/d.da");
    QTest::keyClicks(form->txt_dens, "t");
    // Keeps the names derived from the files, to compare once the built-in model is switched off
    // again.
    const QString out_from_files = form->txt_out->text();
    const QString volume_from_files = form->txt_volume->text();
    EXPECT_EQ(out_from_files, "/data/b_topo_out.dat");
    EXPECT_FALSE(form->chb_builtin->isChecked());

    form->chb_builtin->click();
    // The casts give the braced list one element type; edits and buttons have none in common that
    // the compiler could deduce.
    for (QWidget* control : {static_cast<QWidget*>(form->txt_bnd), static_cast<QWidget*>(form->txt_dens),
                             static_cast<QWidget*>(form->btn_bnd), static_cast<QWidget*>(form->btn_dens)}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The built-in model has no folder, so its output names are relative ones.
    EXPECT_EQ(form->txt_out->text(), "crust1_topo_out.dat");
    EXPECT_EQ(form->txt_volume->text(), "crust1_volume_area.dat");
    form->rg1->item(1)->click();
    EXPECT_EQ(form->txt_out->text(), "crust1_crust_out.dat");
    // Resting a box keeps its text, which is what lets the old names be derived again later.
    EXPECT_EQ(form->txt_bnd->text(), "/data/b.dat");

    form->chb_builtin->click();
    // Back to topo density: the saved name was derived with that type, so the comparison below
    // would fail with crust still selected.
    form->rg1->item(0)->click();
    for (QWidget* control : {static_cast<QWidget*>(form->txt_bnd), static_cast<QWidget*>(form->txt_dens),
                             static_cast<QWidget*>(form->btn_bnd), static_cast<QWidget*>(form->btn_dens)}) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_EQ(form->txt_out->text(), out_from_files);
    EXPECT_EQ(form->txt_volume->text(), volume_from_files);
}

// Sets each control to something recognisable and reads it back through settings(), with a
// different text per path so that two swapped fields cannot go unnoticed.
TEST_F(WindowTest, SettingsMirrorTheControls) {
    // The radio groups come first because a change of density type rewrites txt_out; done later it
    // would replace o.dat.
    form->rg1->item(1)->click();
    form->rg2->item(1)->click();
    form->txt_bnd->setText("b.dat");
    form->txt_dens->setText("d.dat");
    form->txt_out->setText("o.dat");
    form->txt_volume->setText("v.dat");
    form->txt_etopo->setText("g.grd");
    // Water starts unchecked and becomes checked, while midsed and undermoho start checked and
    // become unchecked. The layers not clicked keep their defaults, so both kinds of change are
    // seen next to untouched neighbours.
    form->chb_water->click();
    form->chb_midsed->click();
    form->chb_undermoho->click();
    const RunSettings s = form->settings();
    EXPECT_EQ(s.boundary_path, "b.dat");
    EXPECT_EQ(s.density_path, "d.dat");
    EXPECT_EQ(s.output_path, "o.dat");
    EXPECT_EQ(s.volume_path, "v.dat");
    EXPECT_EQ(s.grid_path, "g.grd");
    EXPECT_EQ(s.density_type, DensityType::crust);
    EXPECT_EQ(s.upper_boundary, UpperBoundary::bottom_water);
    EXPECT_TRUE(s.layers[layer::water]);
    EXPECT_FALSE(s.layers[layer::ice]);
    EXPECT_TRUE(s.layers[layer::upsed]);
    EXPECT_FALSE(s.layers[layer::midsed]);
    EXPECT_TRUE(s.layers[layer::lowsed]);
    EXPECT_TRUE(s.layers[layer::upcrust]);
    EXPECT_TRUE(s.layers[layer::midcrust]);
    EXPECT_TRUE(s.layers[layer::lowcrust]);
    EXPECT_FALSE(s.layers[layer::undermoho]);
}

// The window has to be visible first, otherwise the final check would hold without the button
// doing anything.
TEST_F(WindowTest, ExitClosesTheWindow) {
    form->show();
    ASSERT_TRUE(form->isVisible());
    form->btn_exit->click();
    EXPECT_FALSE(form->isVisible());
}

// --- rendering -------------------------------------------------------------

TEST_F(WindowTest, RendersToANonBlankPicture) {
    // Draws the window, saves it and measures the picture read back. The limits are loose, because
    // fonts and styles differ between machines and an exact picture would not hold.
    form->show();
    const QString path = QDir(QStringLiteral(CRUSTDENS_TEST_TMP)).filePath("gui_window.png");
    ASSERT_TRUE(form->grab().save(path, "PNG"));
    QImage image(path);
    ASSERT_FALSE(image.isNull());
    // A grab is in device pixels: 741 by 585 at ratio 1, 1482 by 1170 at ratio 2.
    EXPECT_EQ(image.size(), QSize(741, 585) * form->devicePixelRatio());
    // This point lies above and left of the controls in the layout table, the nearest starting at
    // 8, 14, so it shows the bare window.
    const QRgb background = image.pixel(2, 2);
    long long differing = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p != background) ++differing;
            // Collecting stops at 64 colours; the check needs only 8, and the cap keeps the set
            // small for smooth fonts.
            if (colours.size() < 64) colours.insert(p);
        }
    }
    // Edit boxes, frames and text cover a good part of the window.
    EXPECT_GT(differing, image.width() * image.height() / 20);
    EXPECT_GE(colours.size(), 8);
    // Text is drawn: the first label's row holds dark pixels.
    int dark = 0;
    // Label1 starts at 8, 14 and is 13 high, so its text lies in rows 14 to 26.
    for (int x = 8; x < 300; ++x) {
        for (int y = 14; y < 27; ++y) {
            if (qGray(image.pixel(x, y)) < 100) ++dark;
        }
    }
    EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace crustdens::gui::test
