#pragma once
// Common base of the charts the administration pages draw into image files
// under the web root. Holds nothing; a chart object keeps no state between
// draws.

class QuillmarkCharts {
public:
    virtual ~QuillmarkCharts() = default;
};
