/*
 * Draws pie charts into a fresh temporary folder, decodes the PNG files with cairo and judges them
 * by the colours found at known places. The drawing tests go through the fixture's Draw to a path,
 * then an Image, then single pixels or pixel counts over a rectangle. Other tests compare raw
 * bytes: the file against the PNG built in memory, and that against what the monitor puts in the
 * chart store. Folder listings after good, failed and parallel writes show that no extra file
 * stays behind. Font name and size reach the drawing through Config, not as arguments.
 */
#include "admin/system/ChartException.h"
#include "admin/system/ChartStore.h"
#include "admin/system/Monitor.h"
#include "admin/system/PieChart3D.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <atomic>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <set>
#include <thread>

using testing::Contains;
using testing::HasSubstr;

namespace {

// Where the chart puts things: the pie's centre and its flattened radii,
// the wall's depth, and where the legend box begins.
constexpr int kPieX = 160;
constexpr int kPieY = 130;
constexpr int kPieRadiusY = 44;
// The wall hangs below the front edge of the pie, so at kPieX it runs from y = 130 + 44 = 174 down
// to 174 + 25 = 199.
constexpr int kDepth = 25;
constexpr int kLegendX = 330;
constexpr uint32_t kWhite = 0xffffff;

// A decoded PNG file.
class Image {
public:
    // For a missing or damaged file cairo returns a surface in an error state, not null.
    // Construction therefore never fails, the destructor can release the surface in either case,
    // and callers must ask IsValid before they read pixels.
    explicit Image(const std::string& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Image() { cairo_surface_destroy(m_surface); }
    // The surface has one owner; a copy would destroy it a second time.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    bool IsValid() const { return cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(m_surface); }
    int Height() const { return cairo_image_surface_get_height(m_surface); }

    // 0xRRGGBB of the pixel at x, y.
    uint32_t Pixel(int x, int y) const
    {
        // The stride is the length of a row in bytes and may exceed 4 * width because of padding,
        // so rows must be stepped by it.
        const unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        uint32_t value = 0;
        // Cairo keeps a pixel as a 32-bit number in the machine's byte order. Copying it whole
        // gives red in bits 16 to 23 on either byte order, and the mask then drops the top byte,
        // which holds alpha or nothing.
        std::memcpy(&value, row + 4 * x, sizeof(value));
        return value & 0xffffff;
    }

    // Pixels of the rectangle [x0, x1) x [y0, y1) for which the test holds.
    template <typename Test>
    int Count(int x0, int y0, int x1, int y1, Test test) const
    {
        // The right and bottom edges are excluded, so 0, 0, 650, 260 covers the whole chart.
        // Nothing is checked against the image's size: the caller must stay inside it.
        int count = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                count += test(Pixel(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
    int CountColour(int x0, int y0, int x1, int y1, uint32_t colour) const
    {
        // Only exact matches count. Pixels blended along an antialiased edge are left out, which
        // is why the tests ask for a minimum and not for an exact area.
        return Count(x0, y0, x1, y1, [&](uint32_t pixel) { return pixel == colour; });
    }
    // Text and box edges: every channel below the middle.
    int CountDark(int x0, int y0, int x1, int y1) const
    {
        return Count(x0, y0, x1, y1, [](uint32_t pixel) {
            return (pixel >> 16 & 0xff) < 0x80 && (pixel >> 8 & 0xff) < 0x80 && (pixel & 0xff) < 0x80;
        });
    }

private:
    cairo_surface_t* m_surface;
};

// True when each channel of pixel is darker than in colour but keeps its
// order of brightness: a shaded side of that colour.
bool IsShadeOf(uint32_t pixel, uint32_t colour)
{
    // The shifts pick blue, green and red in turn, and each must keep 50 to 90 percent of its
    // brightness. A channel of 200 passes at 140 (0.7) and fails at 190 (0.95). The divisor of at
    // least 1 avoids dividing by zero, but a channel that is 0 in colour still fails, as its ratio
    // is then 0 or at least 1.
    for (int shift : {0, 8, 16}) {
        const double ratio = static_cast<double>(pixel >> shift & 0xff) / std::max(1u, colour >> shift & 0xff);
        if (ratio < 0.5 || ratio > 0.9) {
            return false;
        }
    }
    return true;
}

bool HasPngSignature(const std::string& path)
{
    return testsupport::ReadFile(path).starts_with("\x89PNG\r\n\x1a\n");
}

class PieChart3DTest : public testing::Test {
protected:
    void Draw(const std::string& path, const std::vector<std::string>& labels, const std::vector<double>& values,
              const std::string& title = "")
    {
        PieChart3D().Draw(path, title, labels, values);
    }

    // GoogleTest builds a new fixture for each test, so the folder starts empty and the counts of
    // its entries hold whatever ran before.
    testsupport::TempDir m_dir;
};

TEST_F(PieChart3DTest, WritesAPngOfTheChartSizeForAnyData)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"two", {"Emails(ok)", "Grey listed"}, {8, 4}},
        {"nine", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"one", {"only"}, {5}},
        {"none", {}, {}},
        {"zeros", {"a", "b"}, {0, 0}},
        {"bad values", {"a", "b", "c", "d"}, {-3, nan, infinity, 2}},
        {"fewer labels", {"a"}, {1, 2, 3}},
        {"more labels", {"a", "b", "c"}, {1}},
        {"broken text", {"\xff\xfe", "ok\xc3"}, {1, 1}},
        {"long name", {std::string(500, 'W'), "x"}, {1e12, 0.25}},
        {"tiny sector", {"big", "tiny"}, {1e9, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.File("chart.png");
        // All cases share one path. Without the removal, a case that wrote nothing would pass on
        // the chart of the case before it.
        std::filesystem::remove(path);
        Draw(path, c.labels, c.values, c.name);
        ASSERT_TRUE(HasPngSignature(path));
        const Image image(path);
        ASSERT_TRUE(image.IsValid());
        EXPECT_EQ(image.Width(), 650);
        EXPECT_EQ(image.Height(), 260);
    }
    // Nothing but the chart is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 1);
}

TEST_F(PieChart3DTest, DrawsSectorsWallsNumbersAndLegend)
{
    // Three quarters from twelve o'clock clockwise, then the last quarter.
    const std::string path = m_dir.File("chart.png");
    // The values 3 and 1 share the circle as 270 and 90 degrees, so the second sector fills
    // exactly the upper left quarter.
    Draw(path, {"Emails(ok)", "Grey listed"}, {3, 1});
    const Image image(path);
    ASSERT_TRUE(image.IsValid());
    const uint32_t first = PieChart3D::SectorColour(0);
    const uint32_t second = PieChart3D::SectorColour(1);
    ASSERT_NE(first, second);

    EXPECT_EQ(image.Pixel(kPieX + 40, kPieY), first);       // right
    EXPECT_EQ(image.Pixel(kPieX, kPieY + 25), first);       // front
    EXPECT_EQ(image.Pixel(kPieX - 40, kPieY + 10), first);  // left, below the middle
    EXPECT_EQ(image.Pixel(kPieX - 30, kPieY - 15), second);  // upper left quarter
    // Half the depth is 12 in whole numbers, so this looks at y = 130 + 44 + 12 = 186, about the
    // middle of the front wall.
    EXPECT_TRUE(IsShadeOf(image.Pixel(kPieX, kPieY + kPieRadiusY + kDepth / 2), first));
    // The back shows no wall; around the pie is background.
    EXPECT_EQ(image.Pixel(kPieX, kPieY - kPieRadiusY - 5), kWhite);
    EXPECT_EQ(image.Pixel(kPieX - 85, kPieY + kDepth + 10), kWhite);

    // Number boxes outside the pie, the legend's keys and text on the right.
    EXPECT_GT(image.Count(0, 0, kLegendX, 260, [](uint32_t p) { return p == 0x444444; }), 20);
    EXPECT_GT(image.CountColour(kLegendX, 0, 650, 260, first), 25);
    EXPECT_GT(image.CountColour(kLegendX, 0, 650, 260, second), 25);
    // Starting 20 pixels in keeps the left edge of the legend box out of the count.
    EXPECT_GT(image.CountDark(kLegendX + 20, 0, 650, 260), 200);
    EXPECT_EQ(image.CountDark(kLegendX - 5, 0, kLegendX, 260), 0);
    EXPECT_EQ(image.Pixel(5, 250), kWhite);
}

TEST_F(PieChart3DTest, EmptyOrZeroDataDrawsNoSector)
{
    const std::string path = m_dir.File("chart.png");
    for (const auto& values : {std::vector<double>{}, std::vector<double>{0, 0}}) {
        Draw(path, {"a", "b"}, values);
        const Image image(path);
        ASSERT_TRUE(image.IsValid());
        for (size_t i = 0; i < 2; ++i) {
            // The count stops at kLegendX, so a sector colour used in the legend would not fail
            // the test.
            EXPECT_EQ(image.CountColour(0, 0, kLegendX, 260, PieChart3D::SectorColour(i)), 0);
        }
        // The empty pie is still outlined in grey where it would stand.
        EXPECT_NE(image.Pixel(kPieX, kPieY), kWhite);
    }
}

TEST_F(PieChart3DTest, TitleOnlyWhenGiven)
{
    const std::string path = m_dir.File("chart.png");
    for (const std::string title : {"", "Today"}) {
        Draw(path, {"a"}, {1}, title);
        const Image image(path);
        EXPECT_EQ(image.CountDark(200, 0, 450, 20) > 0, !title.empty()) << title;
    }
}

TEST_F(PieChart3DTest, FontSizeComesFromTheSettings)
{
    // A valid size changes the drawn text; a bad one falls back to 10.
    const std::string path = m_dir.File("chart.png");
    // The size is set just before each draw, so the chart must read it while drawing. The number
    // of dark pixels in the legend stands in for the size of the text.
    const auto textPixels = [&](const char* size) {
        Config::Set("chart_fontsize", size);
        Draw(path, {"Emails(ok)", "Grey listed"}, {8, 4});
        return Image(path).CountDark(kLegendX, 0, 650, 260);
    };
    const int small = textPixels("6");
    const int normal = textPixels("10");
    const int large = textPixels("14");
    EXPECT_LT(small, normal);
    EXPECT_LT(normal, large);
    for (const char* bad : {"", "abc", "0", "-4", "1e9", "nan"}) {
        // Equal counts also need the drawing to be repeatable: the same data and settings must
        // give the same pixels.
        EXPECT_EQ(textPixels(bad), normal) << bad;
    }
    Config::Set("chart_fontsize", "10");
    Config::Set("chart_font", "courB.pfc");
    // The size is 10 as in the normal run, so a different count can only come from the other font.
    EXPECT_NE(textPixels("10"), normal);
}

TEST_F(PieChart3DTest, FailedWriteThrowsAndLeavesNoTrace)
{
    const std::string existing = m_dir.File("chart.png");
    Draw(existing, {"a"}, {1});
    const std::string before = testsupport::ReadFile(existing);
    std::filesystem::create_directory(m_dir.File("folder"));
    // Three ways to fail: the parent folder does not exist, the target is itself a folder, and the
    // parent is an ordinary file.
    const std::string paths[] = {m_dir.File("missing/chart.png"), m_dir.File("folder"), m_dir.File("chart.png/x")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        try {
            Draw(path, {"a", "b"}, {1, 2});
            ADD_FAILURE() << "no exception";
        } catch (const ChartException& e) {
            EXPECT_THAT(e.what(), HasSubstr("Cannot write the chart file " + path));
        }
    }
    EXPECT_EQ(testsupport::ReadFile(existing), before);
    // The two entries are chart.png and folder; a third would be something a failed write left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 2);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("folder")));
}

// The image a page serves itself is the chart the file would hold.
TEST_F(PieChart3DTest, DrawPngGivesTheBytesOfTheFile)
{
    const std::string path = m_dir.File("chart.png");
    Draw(path, {"Emails(ok)", "Grey listed"}, {8, 4});
    EXPECT_EQ(PieChart3D().DrawPng("", {"Emails(ok)", "Grey listed"}, {8, 4}), testsupport::ReadFile(path));
    // One changed value must change the bytes; otherwise the equality above would prove nothing
    // about the data.
    EXPECT_NE(PieChart3D().DrawPng("", {"Emails(ok)", "Grey listed"}, {8, 5}), testsupport::ReadFile(path));
}

// The monitor links each chart by the name of what it shows, held in
// memory: the same counts give the same address, other counts another, and
// nothing is written under the web root.
TEST_F(PieChart3DTest, MonitorChartsAreLinkedByWhatTheyShow)
{
    testsupport::TempDir logs;
    // Messages go to a folder of this test's own, so the check near the end sees just what these
    // calls logged.
    fwk::Logger::SetSettings(logs.Path(), fwk::kLogDebug, false, false);
    const std::string prefix = "Monitor.srv?chart=";
    struct Case {
        const char* name;
        std::vector<std::string> labels;
        std::vector<double> values;
    };
    const Case cases[] = {
        {"two", {"Emails(ok)", "Grey listed"}, {8, 4}},
        {"one more", {"Emails(ok)", "Grey listed"}, {8, 5}},
        {"other names", {"Emails(ok)", "Black listed"}, {8, 4}},
        {"one", {"Custom filter"}, {7}},
    };
    std::set<std::string> addresses;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = Monitor::CreatePieChart(c.values, c.labels);
        ASSERT_TRUE(address.starts_with(prefix)) << address;
        EXPECT_EQ(Monitor::CreatePieChart(c.values, c.labels), address) << "drawn again, the same chart";
        addresses.insert(address);
        // What follows the prefix is the key under which the store holds the PNG.
        const std::optional<std::string> png = ChartStore::Find(address.substr(prefix.size()));
        ASSERT_TRUE(png.has_value());
        // CreatePieChart takes the values first, DrawPng the labels first.
        EXPECT_EQ(*png, PieChart3D().DrawPng("", c.labels, c.values));
    }
    // A set drops duplicates, so a full count means that no two cases share an address.
    EXPECT_EQ(addresses.size(), std::size(cases));
    EXPECT_EQ(Monitor::CreatePieChart({}, {}), PieChart3D::kNoChartImage);
    EXPECT_TRUE(testsupport::ReadLogMessages(logs.Path()).empty());
    fwk::Logger::SetSettings("", 1, true, true);
}

TEST(NoChartImageTest, ShippedImageIsAJpegOfTheChartSize)
{
    // Walks the JPEG segments up to the frame header, which holds the size.
    const std::string data = testsupport::ReadFile(std::string(ZARN_WEBROOT_DIR) + PieChart3D::kNoChartImage);
    ASSERT_TRUE(data.starts_with("\xff\xd8"));
    // Plain char may be signed; without the cast a byte such as 0xff would turn negative and spoil
    // the comparisons and shifts.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(data.at(i)); };
    size_t at = 2;
    // Stops at a baseline (0xc0) or progressive (0xc2) frame header. The bound keeps the size
    // fields, up to at + 8, inside the data.
    while (at + 9 < data.size() && byte(at) == 0xff && byte(at + 1) != 0xc0 && byte(at + 1) != 0xc2) {
        // The big-endian length counts its own two bytes but not the two of the marker. A length
        // of 0x00 0x10 is 16, so a segment at 2 is followed by one at 20.
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
    }
    // The walk also ends when the data runs out or no marker stands where one should, so both are
    // ruled out before the size is read.
    ASSERT_LT(at + 9, data.size());
    ASSERT_EQ(byte(at), 0xff);
    // Marker, length and one precision byte take five bytes; then comes the height, before the
    // width. A height of 260 is stored as 0x01 0x04.
    EXPECT_EQ(byte(at + 5) << 8 | byte(at + 6), PieChart3D::kHeight);
    EXPECT_EQ(byte(at + 7) << 8 | byte(at + 8), PieChart3D::kWidth);
    EXPECT_TRUE(data.ends_with("\xff\xd9"));
}

TEST_F(PieChart3DTest, ConcurrentDrawsToDifferentFilesKeepTheirOwnData)
{
    // One chart all first colour, the other all second colour.
    const std::string first = m_dir.File("first.png");
    const std::string second = m_dir.File("second.png");
    constexpr int kRounds = 15;
    std::thread one([&] {
        for (int i = 0; i < kRounds; ++i) {
            // With the other value at zero, one sector fills the whole pie, so the centre pixel
            // alone tells whose data was drawn.
            Draw(first, {"a", "b"}, {1, 0});
        }
    });
    std::thread two([&] {
        for (int i = 0; i < kRounds; ++i) {
            Draw(second, {"a", "b"}, {0, 1});
        }
    });
    one.join();
    two.join();
    const Image a(first);
    const Image b(second);
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    EXPECT_EQ(a.Pixel(kPieX, kPieY), PieChart3D::SectorColour(0));
    EXPECT_EQ(b.Pixel(kPieX, kPieY), PieChart3D::SectorColour(1));
}

TEST_F(PieChart3DTest, ReadersOfAFileBeingRedrawnAlwaysSeeAWholeImage)
{
    // Two pages redraw the same chart while the web server reads it.
    const std::string path = m_dir.File("chart.png");
    // The file must exist before the threads start, or the first read could find nothing and count
    // as broken.
    Draw(path, {"a"}, {1});
    std::atomic<bool> done{false};
    const auto writer = [&](double value) {
        for (int i = 0; i < 15; ++i) {
            Draw(path, {"a", "b"}, {value, 1});
        }
    };
    std::thread one(writer, 1.0);
    std::thread two(writer, 3.0);
    // Waiting for the writers in a thread of its own leaves the main thread free to keep reading
    // until both have finished.
    std::thread closer([&] {
        one.join();
        two.join();
        done = true;
    });
    int reads = 0;
    int broken = 0;
    // The second condition makes sure of at least one read even if the writers finish before the
    // loop begins.
    while (!done || reads == 0) {
        const Image image(path);
        broken += image.IsValid() && image.Width() == 650 ? 0 : 1;
        ++reads;
    }
    closer.join();
    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 1);
}

}  // namespace
