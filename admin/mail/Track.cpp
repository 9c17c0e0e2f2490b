#include "admin/mail/Track.h"

#include "database/TrackTable.h"

Track::Track() : MailSearchPage("Track.srv", {"Track", "email-to-view2", "Quarantine->Tracking", false})
{
}

Pointer<WebServlet> Track::Clone()
{
    return MakePointer<Track>();
}

std::string Track::CurrentRows(const std::string& rowTemplate)
{
    return TrackTable(rowTemplate).Current(m_lines);
}

std::string Track::SearchRows(const std::string& rowTemplate, const std::string& to)
{
    return TrackTable(rowTemplate).Search(m_emailFrom, to, m_lines, m_offset);
}
