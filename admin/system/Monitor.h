#pragma once
// The administrator's statistics dashboard: one row per statistic with
// today's running total, the six previous days and the year, and two 3D pie
// charts (today, the year) of how the mail divides among the filters. Every
// view redraws both chart files under the web root.

#include "web/Login.h"

#include <string>
#include <vector>

class Monitor : public Login {
public:
    static constexpr const char* kDayChart = "charts/PieChart3DDay-01.png";
    static constexpr const char* kYearChart = "charts/PieChart3DYear-01.png";
    static constexpr int kPreviousDays = 6;
    // Statistic 0 counts every mail; only ids 1 to 9 divide it by verdict.
    static constexpr int kFirstCharted = 1;
    static constexpr int kCharted = 10;

    Monitor() : Login("Monitor.srv", false, "Status->Monitor") {}

    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    Pointer<WebServlet> Clone() override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;
    virtual void BuildStatistics(std::string& page, WebRequest& request, WebResponse& response);

    // The image the page shows: chartFile once drawn under the web root of
    // the request's host, else the no-chart image.
    static std::string CreatePieChart(const std::string& documentRoot, const std::vector<double>& values,
                                      const std::vector<std::string>& labels, const std::string& chartFile);
};
