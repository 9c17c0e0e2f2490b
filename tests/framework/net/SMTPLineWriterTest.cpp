/*
 * Runs one table of raw lines through the command writer and the data-line writer, whose expected
 * results differ just in the doubled leading dot, then splits a whole mail text into such data
 * lines.
 */
#include "framework/net/SMTPLineWriter.h"

#include <gtest/gtest.h>

#include <string>

TEST(SMTPLineWriterTest, LinesEndInCrLfHoldNoOtherAndDataLinesKeepTheirDots)
{
    struct Case {
        const char* line;
        const char* command;
        const char* data;
    };
    const Case cases[] = {
        {"MAIL FROM:<a@b>", "MAIL FROM:<a@b>\r\n", "MAIL FROM:<a@b>\r\n"},
        {".", ".\r\n", "..\r\n"},
        {".X-ZARN-status: Clean", ".X-ZARN-status: Clean\r\n", "..X-ZARN-status: Clean\r\n"},
        {"a\rb\nc", "a b c\r\n", "a b c\r\n"},
        {"", "\r\n", "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string command;
        SMTPLineWriter::AppendCommand(command, c.line);
        EXPECT_EQ(command, c.command);
        std::string data;
        SMTPLineWriter::AppendDataLine(data, c.line);
        EXPECT_EQ(data, c.data);
    }
    std::string text;
    // Both LF and CR LF end a line, the lone CR between x and y becomes a space, and the last line
    // gets a CR LF the text lacks.
    SMTPLineWriter::AppendDataText(text, "S: t\n.a\r\n\r\n.\r\nx\ry");
    EXPECT_EQ(text, "S: t\r\n..a\r\n\r\n..\r\nx y\r\n");
}
