#pragma once
// The bound of a stop of the SMTP proxy, from its settings: the moments,
// counted from the stop's start, that the stop keeps itself.
//
// The stop lets mail under way finish for the shutdown wait, then lets a
// delivery start its steps before the end of its data for six MTA
// time-outs more (SendBy). A step under way then ends by its own time-out,
// a connect with its greeting at the longest; no later one starts, so every
// end of data has gone out by then or never goes. The reply to an end of
// data is never cut, or a mail the MTA holds would reach it twice: it comes
// within the end of data's own time-out. Longest is therefore the longest
// stop the SMTP sessions can make.
//
// A plain value, safe from any thread.

#include <chrono>

class SMTPStopBound {
public:
    // The steps a delivery may start after the shutdown wait, each bounded
    // by the MTA time-out: the greeting, EHLO, AUTH, the envelope, DATA and
    // the data.
    static constexpr int kDeliverySteps = 6;

    SMTPStopBound(std::chrono::milliseconds shutdownWait, std::chrono::milliseconds mtaTimeout,
                  std::chrono::milliseconds dataDoneTimeout);
    // From the settings file: smtp_shutdown_wait, mta_timeout and
    // mta_data_done_timeout.
    static SMTPStopBound FromSettings();

    std::chrono::milliseconds ShutdownWait() const { return m_shutdownWait; }
    // From the stop's start: no delivery starts a step before its end of
    // data from then on.
    std::chrono::milliseconds SendBy() const;
    // From the stop's start: every session has ended its delivery by then.
    std::chrono::milliseconds Longest() const;

private:
    std::chrono::milliseconds m_shutdownWait;
    std::chrono::milliseconds m_mtaTimeout;
    std::chrono::milliseconds m_dataDoneTimeout;
};
