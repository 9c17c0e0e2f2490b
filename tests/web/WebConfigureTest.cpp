/*
 * Checks how paths and host names are turned into extensions, MIME types, roots and default pages,
 * and how file contents are loaded and cached. WebConfigure is called through static functions, so
 * what one call sets the later ones read. The tests that expect built-in values hold a
 * WebConfigure object while they make their calls. The loading tests write real files in a
 * temporary folder and change them between loads to tell the cache from the disk.
 */
#include "framework/WebRoot.h"
#include "tests/support/TempDir.h"
#include "web/WebConfigure.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

void WriteFile(const std::string& path, const std::string& content)
{
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the next load; an existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

TEST(WebConfigureTest, ExtensionIsTheTextAfterTheLastDotUpToTheNextSlash)
{
    struct Case {
        const char* path;
        const char* extension;
    };
    // A path without a dot counts as html, but one that ends in a dot has an empty extension. The
    // dot may also stand in a folder's name, as in /x.d/page, and the letters keep their case.
    const Case cases[] = {
        {"/a/b.css", "css"},   {"/x.d/page", "d"},      {"/x.", ""},         {"/archive.tar.gz", "gz"},
        {"/noext", "html"},    {"/Users.SRV", "SRV"},   {"/index.html", "html"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebConfigure::GetExtension(c.path), c.extension) << c.path;
    }
}

TEST(WebConfigureTest, MimeTypesComeFromTheBuiltInTableCaseSensitively)
{
    const WebConfigure configure;
    std::string extension;
    EXPECT_EQ(WebConfigure::GetDocumentMimeType("/images/logo.png", extension), "image/png");
    EXPECT_EQ(extension, "png");
    // PNG does not match the entry png, so it gets the general type, as the empty extension does.
    EXPECT_EQ(WebConfigure::GetMimeType("PNG"), "application/octet-stream");
    EXPECT_EQ(WebConfigure::GetMimeType(""), "application/octet-stream");
    EXPECT_EQ(WebConfigure::GetMimeType("tmpl"), "internal/template");
    EXPECT_EQ(WebConfigure::GetMimeType("svg"), "image/svg+xml");
    EXPECT_EQ(WebConfigure::GetMimeType("htm"), "text/html; charset=iso-8859-1");
}

TEST(WebConfigureTest, TheFirstEntryOfAKeyWins)
{
    const WebConfigure configure;
    WebConfigure::AddMimeType("png", "image/other");
    EXPECT_EQ(WebConfigure::GetMimeType("png"), "image/png");

    WebConfigure::AddVirtualHost("/srv/a/", "intranet", "a.html");
    WebConfigure::AddVirtualHost("/srv/b/", "intranet", "b.html");
    EXPECT_EQ(WebConfigure::GetDocumentRoot("intranet"), "/srv/a/");
    EXPECT_EQ(WebConfigure::GetDefaultPage("intranet"), "a.html");
}

TEST(WebConfigureTest, UnknownAndEmptyHostsGetTheGlobalRootAndPage)
{
    const WebConfigure configure;
    // The built-in root comes back without a closing slash, while a root that is set gains one:
    // /srv/main is read back as /srv/main/.
    EXPECT_EQ(WebConfigure::GetDocumentRoot(""), "/home/html");
    EXPECT_EQ(WebConfigure::GetDefaultPage("nowhere"), "index.html");
    // Gives the table an entry, so the lookups below show that a host that does not match falls
    // back to the global values.
    WebConfigure::AddVirtualHost("/srv/a/", "intranet", "a.html");
    WebConfigure::SetDocumentRoot("/srv/main");
    WebConfigure::SetDefaultPage("Main.srv");
    EXPECT_EQ(WebConfigure::GetDocumentRoot(""), "/srv/main/");
    EXPECT_EQ(WebConfigure::GetDocumentRoot("other"), "/srv/main/");
    EXPECT_EQ(WebConfigure::GetDefaultPage(""), "Main.srv");
}

// The digests read the same folder (WebRoot), never one of the build tree.
TEST(WebConfigureTest, AnEmptyRootIsTheWebRootBesideTheProgramNeverTheFileSystemRoot)
{
    WebConfigure::SetDocumentRoot("");
    const std::string root = WebConfigure::GetDocumentRoot("");
    // The expected folder is worked out from the running program's own link, so the test does not
    // depend on the working directory.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(root, program.parent_path().string() + "/webroot/");
    EXPECT_EQ(root, WebRoot::Folder(""));
    EXPECT_EQ(WebRoot::Folder("/srv/pages"), "/srv/pages/");
}

TEST(WebConfigureTest, LoadFileServesTheCacheOnlyWhenAskedAndRefreshesOnEveryDiskRead)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("page.html");
    WriteFile(path, "first");

    std::string out;
    WebConfigure::LoadFile(path, out, true);
    EXPECT_EQ(out, "first");

    WriteFile(path, "second");
    // Without this, the text left by the load before could pass for the result of the next one.
    out.clear();
    WebConfigure::LoadFile(path, out, true);
    EXPECT_EQ(out, "first") << "a revalidation gets the last load that read the disk";
    out.clear();
    WebConfigure::LoadFile(path, out, false);
    EXPECT_EQ(out, "second");
    out.clear();
    // The cache now gives the second text, because the uncached load above stored what it read.
    WebConfigure::LoadFile(path, out, true);
    EXPECT_EQ(out, "second");
}

TEST(WebConfigureTest, AMissingFileLoadsAndIsCachedAsEmpty)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("later.html");
    std::string out;
    WebConfigure::LoadFile(path, out, false);
    EXPECT_EQ(out, "");
    WriteFile(path, "now here");
    // The empty result of the failed load was stored, so the new file stays unseen until a load
    // reads the disk.
    WebConfigure::LoadFile(path, out, true);
    EXPECT_EQ(out, "");
    WebConfigure::LoadFile(path, out, false);
    EXPECT_EQ(out, "now here");
}

TEST(WebConfigureTest, ReadFileKeepsBinaryContent)
{
    testsupport::TempDir dir;
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after one character.
    const std::string content("a\0b\r\n\xFF", 6);
    WriteFile(dir.File("bin.png"), content);
    std::string out;
    WebConfigure::ReadFile(dir.File("bin.png"), out);
    EXPECT_EQ(out, content);
}

}  // namespace
