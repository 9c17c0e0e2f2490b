#pragma once
// Where the templates and static files of the web pages are read from, by
// the web server and the digest mails alike, so both always read the same
// files: the setting root_document when it is set, else the webroot/ folder
// beside the program (the build puts a copy of the shipped one there). No
// path of the build tree is ever used.
//
// Thread safety: pure functions of their argument and the program's path;
// safe from any thread.

#include <string>

class WebRoot {
public:
    // The folder, ending in "/", for a configured root_document ("" for
    // none).
    [[nodiscard]] static std::string Folder(const std::string& configured);
    // The webroot/ folder beside the program, ending in "/".
    [[nodiscard]] static std::string Shipped();
};
