/*
 * Plays one mail through a running gateway as an outside client and reads what it recorded. The
 * set-up goes to the gateway before it starts, Send then holds one full SMTP session, and
 * LastTrackRow queries the newest row.
 */
#include "tests/support/OutsideClientMail.h"

namespace testsupport {

GatewaySetup OutsideClientMail::Setup(const std::string& moreSettings)
{
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n" + moreSettings;
    setup.database = {{"gray_listing", "0"}};
    return setup;
}

std::string OutsideClientMail::Send(const Gateway& gateway, const std::string& envelope,
                                    const std::vector<std::string>& lines, const std::string& recipient)
{
    auto client = gateway.Client();
    // The greeting comes first; left unread, each Command would return the reply before its own.
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<" + envelope + ">");
    client->Command("RCPT TO:<" + recipient + ">");
    client->Command("DATA");
    for (const std::string& line : lines) {
        client->Send(line);
    }
    const std::string reply = client->Command(".");
    client->Command("QUIT");
    return reply;
}

std::string OutsideClientMail::LastTrackRow(const Gateway& gateway, const std::string& columns)
{
    const auto rows = gateway.Query("select " + columns + " from track order by track_id desc limit 1;");
    return rows.empty() ? "<no row>" : rows.front();
}

}  // namespace testsupport
