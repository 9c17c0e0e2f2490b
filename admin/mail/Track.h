#pragma once
// The tracking rows of judged mail: the search of the mail views
// (MailSearchPage) by sender and recipient.

#include "admin/mail/MailSearchPage.h"

class Track : public MailSearchPage {
public:
    Track();

    Pointer<WebServlet> Clone() override;

protected:
    std::string CurrentRows(const std::string& rowTemplate) override;
    std::string SearchRows(const std::string& rowTemplate, const std::string& to) override;
};
