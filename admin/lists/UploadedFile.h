#pragma once
// The file an import form posts: in a multipart/form-data body (RFC 7578),
// the content of its first part, which the list pages' import forms give
// the file, with the file name that part names; any other body is taken as
// the file itself, without a name. The content ends where the part's
// closing delimiter begins, so an empty line inside the file is part of it.
// The content is the upload's own memory, cut in place: an import of any
// size holds its file once.
//
// Pure; safe for concurrent use.

#include <string>
#include <string_view>
#include <functional>

struct UploadedFile {
    // The longest file name kept, in bytes.
    static constexpr size_t kMostNameBytes = 255;

    // The name the part gives the file, without a folder and without
    // control characters; empty when it gives none.
    std::string name;
    std::string content;

    [[nodiscard]] static UploadedFile Of(std::string upload);
    // Calls take with each of the content's lines, trimmed of blanks, tabs
    // and CR; empty lines are passed over: they hold no value.
    void ForEachLine(const std::function<void(std::string_view)>& take) const;
};
