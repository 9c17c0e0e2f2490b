#pragma once
// A 3D pie chart written as a 650 x 260 PNG file: the pie (centre 160,130,
// radius 80, depth 25) on the left with each sector's number beside it, and
// on the right a legend box listing number, name, percentage and value of
// every sector. Text uses the settings chart_font and chart_fontsize, read
// at each draw.
//
// A chart object holds no state: several threads may draw at once, also into
// the same file. The file is written beside its final name and then renamed
// over it, so a reader only ever sees a whole image.

#include "admin/system/QuillmarkCharts.h"

#include <cstdint>
#include <string>
#include <vector>

class PieChart3D : public QuillmarkCharts {
public:
    static constexpr int kWidth = 650;
    static constexpr int kHeight = 260;

    // The image a page shows when there is nothing to chart or the chart
    // could not be drawn, relative to the web root.
    static constexpr const char* kNoChartImage = "charts/nochart.jpg";

    // Draws one sector per value, in order, clockwise from twelve o'clock.
    // Sector i is named labels[i] (empty when there are fewer labels).
    // Negative and non-finite values count as 0. The title is drawn above
    // the chart only when it is not empty. Throws ChartException when the
    // image cannot be drawn or written; the file at path is then unchanged.
    void Draw(const std::string& path, const std::string& title, const std::vector<std::string>& labels,
              const std::vector<double>& values);

    // The same chart as the bytes of a PNG image, for a page that serves it
    // itself. Throws ChartException when it cannot be drawn.
    [[nodiscard]] std::string DrawPng(const std::string& title, const std::vector<std::string>& labels,
                                      const std::vector<double>& values);

    // Fill colour of sector index (0xRRGGBB); the colours repeat after the
    // palette's end.
    static uint32_t SectorColour(size_t index);
};
