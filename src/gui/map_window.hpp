// The map window: the map of a finished run, with the cell under the mouse
// described in the status line and actions that save the map as PNG and the
// result grids as netCDF and GeoTIFF.
//
// The window is not modal: the main window stays usable while it is open.
#pragma once

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/cell_sink.hpp"
#include "app/result_grid.hpp"
#include "map/map_image.hpp"

namespace crustdens::gui {

// The map picture, scaled to the widget with its shape kept and centred.
// Reports the cell under the mouse.
class MapView : public QWidget {
    Q_OBJECT
public:
    MapView(QImage image, map::MapLayout layout, QWidget* parent);

    // Where the picture is drawn, in the widget's coordinates.
    QRect picture_rect() const;
    // The grid column and row of the cell under a widget position.
    std::optional<std::pair<int, int>> cell_at(QPoint position) const;
    QSize sizeHint() const override;

signals:
    // The mouse is over the cell in grid column `column` and row `row`.
    void cell_hovered(int column, int row);
    // The mouse is over no cell.
    void no_cell_hovered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QImage image_;
    map::MapLayout layout_;
    std::optional<std::pair<int, int>> hovered_;
};

class MapWindow : public QMainWindow {
    Q_OBJECT
public:
    MapWindow(ResultGrid grid, RunDescription description, RunOutcome outcome, QWidget* parent = nullptr);

    // Shows the configured file dialog and returns the chosen path, or an
    // empty string when the user cancelled (as the main window's).
    using FileChooser = std::function<QString(QFileDialog& dialog)>;
    // Shows one message and returns when it was acknowledged.
    using MessagePresenter = std::function<void(QWidget* parent, const QString& text)>;
    void set_file_chooser(FileChooser chooser);
    void set_message_presenter(MessagePresenter presenter);

    // The status line's description of a cell: "lon -179.5°, lat 89.5°:
    // density 2.912 g cm-3, bottom of water -3690.0 m", or "...: no value".
    QString cell_text(int column, int row) const;
    // What the status line shows now.
    QString status_text() const;

    MapView* view() const { return view_; }
    const ResultGrid& grid() const { return grid_; }

    QAction* save_map_action;
    QAction* save_netcdf_action;
    QAction* save_geotiff_action;
    // The unit of the saved grids' density variable (g/cm3, kg/m3), beside
    // the save actions.
    QComboBox* density_unit_box;
    QFileDialog* save_dialog;

public slots:
    void save_map();
    void save_netcdf();
    void save_geotiff();

private:
    // Asks for a file name; empty when the user cancelled.
    QString choose(const QString& title, const QString& filter, const QString& suffix);
    void report(const SinkStatus& status, const QString& path);
    DensityUnit density_unit() const;

    ResultGrid grid_;
    RunDescription description_;
    RunOutcome outcome_;
    MapView* view_;
    FileChooser chooser_;
    MessagePresenter presenter_;
};

}  // namespace crustdens::gui
