#pragma once

#include <QString>
#include <QWidget>

#include <vector>

// A status bar of panels used by index, each a fixed width from the left except the last,
// which reaches to the bar's right edge. It has no size grip and takes no focus. Text
// that does not fit its panel is cut at the panel's edge.
class StatusBar : public QWidget {
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent);

    // Adds a panel at the right end.
    void AddPanel(int width, const QString& text = {});
    int PanelCount() const { return static_cast<int>(panels_.size()); }

    // These throw std::out_of_range for an index that names no panel.
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& text);
    int PanelWidth(int index) const;
    // The panel's area in the bar's coordinates.
    QRect PanelRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Panel {
        int Width;
        QString Text;
    };
    const Panel& At(int index) const;

    std::vector<Panel> panels_;
};
