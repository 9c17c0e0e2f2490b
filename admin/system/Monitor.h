#pragma once
// The administrator's statistics dashboard: one row per statistic with
// today's running total, the six previous days and the year, and two 3D pie
// charts (today, the year) of how the mail divides among the filters. Every
// view draws both charts again and links each by the name of its content
// (ChartStore); the page serves them itself ("Monitor.srv?chart=<name>"),
// to the administrator alone, never to be kept by the browser.
//
// A clone serves one request on one connection thread.

#include "web/Login.h"

#include <string>
#include <vector>

class Monitor : public Login {
public:
    // The parameter that asks the page for one of its charts.
    static constexpr const char* kChartParameter = "chart";
    static constexpr const char* kChartGone = "This chart is no longer held: open the monitor page again.";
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

    // The address of the image the page shows: the chart drawn and held,
    // or, when there are no labels or the draw failed (logged at Error),
    // the no-chart image.
    static std::string CreatePieChart(const std::vector<double>& values, const std::vector<std::string>& labels);

private:
    // The held chart, or 404 when it is gone.
    static void SendChart(const std::string& name, WebResponse& response);
};
