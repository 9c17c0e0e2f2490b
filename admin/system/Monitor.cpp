/*
 * Answers a GET with either a page of mail statistics or one PNG chart. Building the page joins
 * the counts StatThread holds with the past days and year from StatTable, fills one table row per
 * statistic and draws up to two pie charts. A drawn chart is kept in ChartStore and the page gets
 * only its address, so the browser comes back through DoGet with the chart parameter to fetch the
 * image. Both kinds of request pass the same login check first.
 */
#include "admin/system/Monitor.h"

#include "admin/system/ChartStore.h"
#include "admin/system/PieChart3D.h"
#include "database/StatTable.h"
#include "engine/StatThread.h"
#include "framework/Clock.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <ctime>
#include <optional>

namespace {

constexpr int kNotFound = 404;
constexpr int kNotImplemented = 501;
constexpr time_t kSecondsPerDay = 24 * 60 * 60;

// An id past the end of a stored row counts as 0, so a statistic with no stored figure still gets
// a cell: index 12 in a vector of 10 gives 0.
int ValueAt(const std::vector<int>& values, size_t index)
{
    return index < values.size() ? values[index] : 0;
}

// Abbreviated local weekday name of the day daysBack days before now.
std::string WeekdayName(time_t now, int daysBack)
{
    const time_t then = now - daysBack * kSecondsPerDay;
    tm local{};
    // The re-entrant call keeps the result in a local, since connection threads may build pages at
    // the same time.
    localtime_r(&then, &local);
    char name[16] = {};
    strftime(name, sizeof(name), "%a", &local);
    return name;
}

struct ChartData {
    std::vector<std::string> labels;
    std::vector<double> values;

    void Add(const std::string& label, int value)
    {
        labels.push_back(label);
        values.push_back(value);
    }
};

}  // namespace

void Monitor::DoPost(WebRequest& request, WebResponse& response)
{
    Login::DoPost(request, response);
}

void Monitor::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    // Set before the login check so that it covers the login answer, the chart and the page alike.
    response.SetCaching(false);
    if (AnswerLoginInstead(request, response, false)) {
        return;
    }
    if (request.HasParameter(kChartParameter)) {
        SendChart(request.GetParameter(kChartParameter, ""), response);
        return;
    }
    SendDocument(request, response);
}

void Monitor::SendChart(const std::string& name, WebResponse& response)
{
    const std::optional<std::string> chart = ChartStore::Find(name);
    if (!chart) {
        response.SendError(kNotFound, kChartGone);
        return;
    }
    response.SetHeader("Content-Type", "image/png");
    response.Send(*chart, false);
}

void Monitor::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (Monitor::DoHead) is not yet implemented.");
}

Pointer<WebServlet> Monitor::Clone()
{
    return MakePointer<Monitor>();
}

void Monitor::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, "MonitorForm.tmpl", "MainForm");
    LoadInto(page, response, "SelectedStyle.tmpl", "SelectedStyleDashboard");
    BuildStatistics(page, request, response);  // Only a refused link (a logout without its token) sets one.
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}

void Monitor::BuildStatistics(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    (void)response;
    StatThread::NameMap names;
    StatThread::CountMap current;
    StatThread::CountMap totals;
    StatThread::GetStats(names, current, totals);

    StatTable table;
    std::vector<std::vector<int>> days;
    // days[0] is yesterday and days[5] six days ago, the same order as the weekday headings below;
    // both loops must keep it.
    for (int i = 1; i <= kPreviousDays; ++i) {
        days.push_back(table.CollectDay(i));
    }
    const std::vector<int> year = table.CollectYearTotals();

    const time_t now = fwk::Clock::Get().WallSeconds();
    std::string text = "<tr><td><b>Description</b></td><td><b>Total <br/>(Today)</b></td>";
    for (int i = 1; i <= kPreviousDays; ++i) {
        text += "<td><b>" + WeekdayName(now, i) + "</b></td>";
    }
    text += "<td><b>Total <br/>(Annual)</b></td></tr>";

    ChartData dayChart;
    ChartData yearChart;
    for (const auto& [id, name] : names) {
        const int today = current[id] + totals[id];
        // The year's column adds today's count to the stored totals: 3 in current and 4 in totals
        // make 7 today, and with 100 stored the year shows 107.
        const int wholeYear = today + ValueAt(year, static_cast<size_t>(id));
        if (id >= kFirstCharted && id < kCharted) {
            // Zero counts make no slice; if none is left, the labels stay empty and CreatePieChart
            // returns the no-chart image.
            if (today > 0) {
                dayChart.Add(name, today);
            }
            if (wholeYear > 0) {
                yearChart.Add(name, wholeYear);
            }
        }
        text += "<tr><td>" + WebResponse::EscapeHtml(name) + "</td><td>" + std::to_string(today) + "</td>";
        for (const std::vector<int>& day : days) {
            text += "<td>" + std::to_string(ValueAt(day, static_cast<size_t>(id))) + "</td>";
        }
        text += "<td><b>" + std::to_string(wholeYear) + "</b></td></tr>";
        // The first pass still has the heading row in text, so it lands above the first statistic;
        // clearing afterwards keeps each later placeholder to its own row.
        page = SetTag(page, "Totals" + std::to_string(id), text);
        text.clear();
    }

    page = SetTag(page, "PieChartDay", CreatePieChart(dayChart.values, dayChart.labels));
    page = SetTag(page, "PieChartYear", CreatePieChart(yearChart.values, yearChart.labels));
    page = SetTag(page, "Status", "");
}

std::string Monitor::CreatePieChart(const std::vector<double>& values, const std::vector<std::string>& labels)
{
    if (labels.empty()) {
        return PieChart3D::kNoChartImage;
    }
    // A failed draw is logged and goes no further, so that the page still appears with its
    // figures.
    try {
        const std::string name = ChartStore::Keep(PieChart3D().DrawPng("", labels, values));
        return std::string("Monitor.srv?") + kChartParameter + "=" + name;
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "Monitor::CreatePieChart - StdException %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Monitor::CreatePieChart - Unknown error");
    }
    return PieChart3D::kNoChartImage;
}
