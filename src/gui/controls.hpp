// The window's own controls and the helpers that make its controls in the
// designed font, with their object names and places.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>

namespace crustdens::gui {

// A framed group of radio buttons in two columns with one item always
// selected.  `picked` is emitted when an item becomes the selected one,
// by the user or by set_item_index.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, QWidget* parent);
    int item_index() const;
    void set_item_index(int index);
    QRadioButton* item(int index) const;
    int item_count() const;

signals:
    void picked(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place_items();
    QButtonGroup* buttons_;
};

// A check box with its caption on the left: the caption starts at the
// control's left edge and the box sits at its right edge.
class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    TCheckBox(const QString& caption, QWidget* parent);
    // Where the box is drawn, in the control's coordinates.
    QRect box_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// The designed font: Tahoma at 11 pixels, or a face of nearly the same
// widths where Tahoma is missing.
QFont window_font();

// A label, an edit, a button (never the default button), each with its
// object name and place.
QLabel* make_label(QWidget* parent, const char* name, const QString& text, QRect geometry);
QLineEdit* make_edit(QWidget* parent, const char* name, QRect geometry);
QPushButton* make_button(QWidget* parent, const char* name, const QString& text, QRect geometry);
// A check box (a TCheckBox) with its object name and place.
QCheckBox* make_check_box(QWidget* parent, const char* name, const QString& caption, QRect geometry);
// The check box of a layer (a TCheckBox): its object name, caption and
// first state come from the layer table.
QCheckBox* make_layer_box(QWidget* parent, std::size_t layer, QRect geometry);

}  // namespace crustdens::gui
