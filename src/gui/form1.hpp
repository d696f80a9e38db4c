// The main window: the five paths, the two option groups, the nine layer
// boxes, the region's four fields, the two result boxes and the two totals,
// and the Calc and Exit buttons.
//
// The window is thin: Calc copies the controls into RunSettings, has its run
// controller run the calculation (on a worker thread behind a modal progress
// dialog, the run's messages in modal boxes on this thread) and fills the
// result boxes.  After a completed run that wrote cells, once its closing
// message was acknowledged, the map of the run opens in a window of its own
// (MapWindow, not modal), which also saves the result grids.
#pragma once

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

#include "app/region.hpp"
#include "app/result_grid.hpp"
#include "app/run.hpp"
#include "app/settings.hpp"
#include "gui/controls.hpp"
#include "gui/run_controller.hpp"

namespace crustdens::gui {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows one message and returns when it was acknowledged.  The default
    // is a modal box with the text and an OK button.  Always called on the
    // window's thread.
    using MessagePresenter = std::function<void(QWidget* parent, const QString& text)>;
    // Shows the configured file dialog and returns the chosen path, or an
    // empty string when the user cancelled.
    using FileChooser = std::function<QString(QFileDialog& dialog)>;

    void set_message_presenter(MessagePresenter presenter);
    void set_file_chooser(FileChooser chooser);
    // What ends the application after a fatal message (the default leaves
    // the event loop with status 0).
    void set_application_exit(std::function<void()> exit);
    // How long a run goes on before its progress dialog appears.
    void set_progress_delay_ms(int ms);

    // The settings the controls describe, as Calc hands them to the run.
    RunSettings settings() const;
    // The nine layer boxes, indexed by layer::.
    std::array<const QCheckBox*, layer_count> layer_boxes() const;
    // The decimal separator of numbers in the input files and result boxes:
    // the default locale's (the system's unless the program changed it).
    static char decimal_separator();

    bool run_in_progress() const;

    // Controls, in the designer's order; also their objectName.
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label20;
    QLineEdit* txt_bnd;
    QLineEdit* txt_dens;
    QLineEdit* txt_out;
    QPushButton* btn_exit;
    QPushButton* btn_calc;
    QPushButton* btn_bnd;
    QPushButton* btn_dens;
    // The file-open dialog of the three choosers; each chooser replaces it
    // by a new one, so that it opens with an empty file name.
    QFileDialog* OpenDialog1;
    QCheckBox* chb_ice;
    QCheckBox* chb_water;
    TRadioGroup* rg1;
    QLabel* Label3;
    QLineEdit* txt_density;
    QLabel* Label4;
    QLineEdit* txt_etopo;
    QPushButton* btn_etopo;
    TRadioGroup* rg2;
    QLabel* Label5;
    QLineEdit* txt_average;
    QCheckBox* chb_upsed;
    QCheckBox* chb_midsed;
    QCheckBox* chb_lowsed;
    QCheckBox* chb_upcrust;
    QCheckBox* chb_midcrust;
    QCheckBox* chb_lowcrust;
    QCheckBox* chb_undermoho;
    QLabel* Label6;
    QLineEdit* txt_volume;
    // The built-in CRUST1.0 model instead of the two input files.
    QCheckBox* chb_builtin;
    // The region of the run, W, E, S and N in degrees (region.hpp): all
    // four, or all empty for the whole model.
    QLabel* lbl_region;
    std::array<QLineEdit*, 4> txt_region;
    // After a run, what its written cells count (RunResult::total_volume_km3,
    // total_mass_kg): the selected layers, or for the topo density the
    // masses above sea level.
    QLabel* lbl_total_volume;
    QLineEdit* txt_total_volume;
    QLabel* lbl_total_mass;
    QLineEdit* txt_total_mass;
    // A layered model in one netCDF file (docs/model_format.md) instead of
    // the two input files and of the built-in model.
    QCheckBox* chb_model;
    QLineEdit* txt_model;
    QPushButton* btn_model;

    // Earth radius in metres of the last run (0 before the first).
    double earth_radius = 0.0;

public slots:
    void btn_bndClick();
    void btn_densClick();
    void btn_etopoClick();
    void rg1Click();
    void rg2Click();
    void chb_builtinClick();
    void chb_modelClick();
    void btn_modelClick();
    void btn_exitClick();
    void btn_calcClick();

signals:
    // A run's progress dialog has just been shown (tests drive Cancel).
    void progress_shown(QWidget* dialog);

private:
    // The volume file's path from the density file's: crust1_volume_area.dat
    // in its folder.
    void derive_volume_name();
    void create_controls();
    void fit_captions();
    void set_keyboard_order();
    bool choose_file(const QString& title, const QStringList& filters, const QString& suffix,
                     QLineEdit* target);
    void show_message(const QString& text);
    // The region of the four fields into `region` (none when all are
    // empty); false, after the message, when only some are filled in or
    // they are no region.
    bool read_region(std::optional<Region>& region);
    void show_results(const RunResult& result, DensityType type, char separator);
    void open_map_window();

    // Collects each run's cells for its map.  Cells that are not the 1x1
    // degree cells of the global grid give no map, and no message either:
    // the map is an addition to the run, not an output the user asked for.
    class MapCells : public ResultGridCollector {
    public:
        SinkStatus end(const RunOutcome& outcome) override {
            (void)ResultGridCollector::end(outcome);
            return SinkStatus::success();
        }
    };
    MapCells map_cells_;

    MessagePresenter presenter_;
    FileChooser chooser_;
    std::function<void()> exit_;
    RunController* controller_ = nullptr;
};

// The modal box of a message: the text and an OK button.
void show_message_box(QWidget* parent, const QString& text);

}  // namespace crustdens::gui
