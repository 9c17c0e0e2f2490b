#pragma once
// One pass over a received mail (header and body lines as received) that
// meets its parts where MimeEntity would split them, without building the
// tree or moving a line: a stack of the open multiparts' boundaries stands
// for the tree. The stack is as deep as MimeEntity reads (kMaxNestingDepth);
// deeper parts stay text of the part that holds them, so the walk's cost
// follows the mail's size, however deep the mail nests.
//
// Each part that is no multipart MimeEntity splits (a leaf of its tree) is
// offered to the visitor in mail order with its header; a part the visitor
// takes is handed its body. A delimiter is looked for in the outermost open
// multipart first: an enclosing delimiter ends every part inside it.
//
// Pure function over its input; one visitor per walk.

#include "mail/MimeEntity.h"

#include <string>
#include <string_view>

class MimePartWalk {
public:
    class Visitor {
    public:
        virtual ~Visitor() = default;
        // Whether the body of the part with this header (a MimeEntity read
        // from the header alone) is wanted.
        virtual bool Wants(const MimeEntity& header) = 0;
        // The body of a wanted part: its lines, each ended by CR LF, a CR
        // or LF within a line a blank, as MimeEntity writes them.
        virtual void OnPart(const MimeEntity& header, std::string body) = 0;
    };

    static void Walk(std::string_view rawMail, Visitor& visitor);
};
