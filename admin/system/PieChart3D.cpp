#include "admin/system/PieChart3D.h"

#include "admin/system/ChartException.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"
#include "framework/StdSystemException.h"

#include <cairo.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>

namespace {

constexpr double kPieX = 160;
constexpr double kPieY = 130;
constexpr double kRadius = 80;
constexpr double kDepth = 25;
// Vertical over horizontal radius of the pie's top face: the viewing tilt.
constexpr double kTilt = 0.55;
// Distance of a sector's number box from the pie's rim.
constexpr double kLabelDistance = 16;
constexpr double kLabelPadding = 3;

// The legend box's left edge is at x, its vertical middle at y.
constexpr double kLegendX = 330;
constexpr double kLegendY = 130;
constexpr double kLegendMargin = 16;
constexpr double kLegendLineSpacing = 5;
constexpr double kLegendKeyGap = 5;
// Columns of a legend line, after the key: the number, then the name from
// this offset, then the right-aligned percentage and value blocks.
constexpr double kNumberAdvance = 22;
constexpr double kNameWidth = 120;
constexpr double kPercentWidth = 40;
constexpr double kValueWidth = 70;

constexpr double kTitleTop = 4;

constexpr uint32_t kBackgroundColour = 0xffffff;
constexpr uint32_t kTextColour = 0x000000;
constexpr uint32_t kEdgeColour = 0x444444;
constexpr double kWallShade = 0.72;
constexpr double kRimShade = 0.85;

constexpr std::array<uint32_t, 9> kPalette = {
    0x4e79a7, 0xf28e2b, 0x59a14f, 0xe15759, 0x76b7b2, 0xedc948, 0xb07aa1, 0xff9da7, 0x9c755f,
};

constexpr double kDefaultFontSize = setting::kChartFontsize.DefaultInt();
constexpr double kMaximumFontSize = 48;
// Font sizes are points; the image is drawn at 96 pixels per inch.
constexpr double kPixelsPerPoint = 96.0 / 72.0;

constexpr double kPi = std::numbers::pi;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

struct Font {
    std::string family = "sans-serif";
    cairo_font_slant_t slant = CAIRO_FONT_SLANT_NORMAL;
    cairo_font_weight_t weight = CAIRO_FONT_WEIGHT_NORMAL;
    double pixels = kDefaultFontSize * kPixelsPerPoint;
};

// A sector's angles run clockwise from twelve o'clock, in radians.
struct Sector {
    std::string number;
    std::string name;
    double value = 0;
    double start = 0;
    double end = 0;
    uint32_t colour = 0;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Font file names of the kind "helvB.pfc" or "arialbd.ttf" name a face of a
// standard family; the toy font API wants a family name, so they are mapped
// onto the generic families. Anything else is taken as a family name.
Font FontFromName(const std::string& setting)
{
    static const std::array<std::pair<const char*, const char*>, 6> kFamilies = {{
        {"helvetica", "sans-serif"},
        {"arial", "sans-serif"},
        {"helv", "sans-serif"},
        {"courier", "monospace"},
        {"cour", "monospace"},
        {"times", "serif"},
    }};
    Font font;
    std::string name = setting.substr(setting.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    const bool fileName = dot != std::string::npos;
    if (fileName) {
        name.erase(dot);
    }
    const std::string lower = Lower(name);
    for (const auto& [prefix, family] : kFamilies) {
        if (lower.starts_with(prefix)) {
            const std::string style = lower.substr(std::string(prefix).size());
            font.family = family;
            font.weight = style.find('b') != std::string::npos ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
            font.slant = style.find('i') != std::string::npos ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL;
            return font;
        }
    }
    if (!fileName && !name.empty()) {
        font.family = name;
    }
    return font;
}

Font FontFromSettings()
{
    Font font = FontFromName(Config::Text(setting::kChartFont));
    const std::string sizeText = Config::Text(setting::kChartFontsize);
    char* end = nullptr;
    const double size = std::strtod(sizeText.c_str(), &end);
    if (end != sizeText.c_str() && std::isfinite(size) && size > 0 && size <= kMaximumFontSize) {
        font.pixels = size * kPixelsPerPoint;
    }
    return font;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned int minimum = 0;
    unsigned int code = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, minimum = 0x80, code = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, minimum = 0x800, code = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code < minimum || code > 0x10ffff || surrogate ? 0 : length;
}

// cairo refuses to draw text that is not UTF-8 and then draws nothing more:
// a stray byte in a name must not blank the whole chart.
std::string ValidUtf8(const std::string& text)
{
    std::string result;
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            result += '?';
            ++i;
            continue;
        }
        result.append(text, i, length);
        i += length;
    }
    return result;
}

std::string FormatNumber(const char* format, double value)
{
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return buffer.data();
}

std::string FormatValue(double value)
{
    const bool whole = value == std::floor(value) && std::fabs(value) < 1e15;
    return FormatNumber(whole ? "%.0f" : "%.2f", value);
}

std::vector<Sector> MakeSectors(const std::vector<std::string>& labels, const std::vector<double>& values,
                                double& total)
{
    std::vector<Sector> sectors(values.size());
    total = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const double value = std::isfinite(values[i]) && values[i] > 0 ? values[i] : 0;
        sectors[i].number = std::to_string(i + 1);
        sectors[i].name = i < labels.size() ? ValidUtf8(labels[i]) : "";
        sectors[i].value = value;
        sectors[i].colour = PieChart3D::SectorColour(i);
        total += value;
    }
    // Angles from the running sum, which ends at total exactly: the last
    // sector closes the circle without a sliver left by rounding.
    double sum = 0;
    for (Sector& sector : sectors) {
        sector.start = total > 0 ? 2 * kPi * sum / total : 0;
        sum += sector.value;
        sector.end = total > 0 ? 2 * kPi * sum / total : 0;
    }
    return sectors;
}

void SetColour(cairo_t* cr, uint32_t colour, double shade = 1.0)
{
    const auto channel = [&](int shift) { return ((colour >> shift) & 0xff) / 255.0 * shade; };
    cairo_set_source_rgb(cr, channel(16), channel(8), channel(0));
}

void SetFont(cairo_t* cr, const Font& font)
{
    cairo_select_font_face(cr, font.family.c_str(), font.slant, font.weight);
    cairo_set_font_size(cr, font.pixels);
}

double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

void ShowText(cairo_t* cr, double x, double baseline, const std::string& text)
{
    SetColour(cr, kTextColour);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
}

// Cuts the text at a character boundary and ends it with an ellipsis so it
// fits the width.
std::string FitText(cairo_t* cr, const std::string& text, double width)
{
    if (TextWidth(cr, text) <= width) {
        return text;
    }
    static const std::string kEllipsis = "\u2026";
    std::string cut = text;
    while (!cut.empty() && TextWidth(cr, cut + kEllipsis) > width) {
        cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xc0) == 0x80) {
            cut.pop_back();
        }
        if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xc0) {
            cut.pop_back();
        }
    }
    return cut + kEllipsis;
}

// A rectangle outlined in one-pixel lines on whole pixels.
void OutlineBox(cairo_t* cr, double x, double y, double width, double height)
{
    cairo_rectangle(cr, std::round(x) + 0.5, std::round(y) + 0.5, std::round(width), std::round(height));
    SetColour(cr, kEdgeColour);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

// Angles on the pie's ellipse as cairo counts them: from three o'clock,
// clockwise on the screen.
double CairoAngle(double pieAngle)
{
    return pieAngle - kPi / 2;
}

// Runs build with the user space scaled so that the pie's top face is the
// unit circle at the origin.
template <typename Build>
void PieSpacePath(cairo_t* cr, Build build)
{
    cairo_save(cr);
    cairo_translate(cr, kPieX, kPieY);
    cairo_scale(cr, kRadius, kRadius * kTilt);
    cairo_new_path(cr);
    build();
    cairo_restore(cr);
}

// The outer wall shows only on the front half of the pie, between three and
// nine o'clock; a sector's wall is the part of its rim in that half.
void DrawWalls(cairo_t* cr, const std::vector<Sector>& sectors)
{
    const double depth = kDepth / (kRadius * kTilt);
    for (const Sector& sector : sectors) {
        const double from = std::max(CairoAngle(sector.start), 0.0);
        const double to = std::min(CairoAngle(sector.end), kPi);
        if (sector.value <= 0 || to <= from) {
            continue;
        }
        PieSpacePath(cr, [&] {
            cairo_arc(cr, 0, 0, 1, from, to);
            cairo_arc_negative(cr, 0, depth, 1, to, from);
            cairo_close_path(cr);
        });
        SetColour(cr, sector.colour, kWallShade);
        cairo_fill_preserve(cr);
        SetColour(cr, sector.colour, kWallShade * kRimShade);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

void DrawTops(cairo_t* cr, const std::vector<Sector>& sectors)
{
    for (const Sector& sector : sectors) {
        if (sector.value <= 0) {
            continue;
        }
        const bool whole = sector.end - sector.start >= 2 * kPi - 1e-9;
        PieSpacePath(cr, [&] {
            if (!whole) {
                cairo_move_to(cr, 0, 0);
            }
            cairo_arc(cr, 0, 0, 1, CairoAngle(sector.start), CairoAngle(sector.end));
            cairo_close_path(cr);
        });
        SetColour(cr, sector.colour);
        cairo_fill_preserve(cr);
        SetColour(cr, sector.colour, kRimShade);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

// An empty pie still shows where the chart would be.
void DrawEmptyPie(cairo_t* cr)
{
    constexpr uint32_t kEmptyColour = 0xdddddd;
    Sector whole{"", "", 1, 0, 2 * kPi, kEmptyColour};
    DrawWalls(cr, {whole});
    DrawTops(cr, {whole});
}

// A sector's number box, placed outward from the point at angle (as cairo
// counts it) on a ring kLabelDistance outside the rim; on the front half the
// ring runs below the wall.
struct NumberBox {
    const Sector* sector = nullptr;
    double middle = 0;
    double angle = 0;
    double width = 0;
    double height = 0;
    double left = 0;
    double top = 0;
};

// The point at angle on the pie's outline grown by distance: the top face's
// rim on the back half, the wall's lower edge on the front half.
std::pair<double, double> OutlinePoint(double angle, double distance)
{
    const double dy = std::sin(angle);
    return {kPieX + (kRadius + distance) * std::cos(angle),
            kPieY + (kRadius * kTilt + distance) * dy + kDepth * std::max(dy, 0.0)};
}

void PlaceBox(NumberBox& box)
{
    const auto [x, y] = OutlinePoint(box.angle, kLabelDistance);
    box.left = x + (std::cos(box.angle) - 1) * box.width / 2;
    box.top = y + (std::sin(box.angle) - 1) * box.height / 2;
}

bool Overlap(const NumberBox& a, const NumberBox& b)
{
    constexpr double kGap = 2;
    return a.left < b.left + b.width + kGap && b.left < a.left + a.width + kGap && a.top < b.top + b.height + kGap &&
           b.top < a.top + a.height + kGap;
}

// Small neighbouring sectors would stack their numbers on top of each
// other: neighbours that touch move apart along the ring step by step.
void SpreadBoxes(std::vector<NumberBox>& boxes)
{
    constexpr int kRounds = 500;
    constexpr double kStep = 0.01;
    const size_t count = boxes.size();
    const size_t pairs = count > 2 ? count : count - std::min<size_t>(count, 1);
    for (int round = 0; round < kRounds; ++round) {
        bool moved = false;
        for (size_t i = 0; i < pairs; ++i) {
            NumberBox& before = boxes[i];
            NumberBox& after = boxes[(i + 1) % count];
            if (!Overlap(before, after)) {
                continue;
            }
            before.angle -= kStep;
            after.angle += kStep;
            PlaceBox(before);
            PlaceBox(after);
            moved = true;
        }
        if (!moved) {
            return;
        }
    }
}

// A number moved away from its sector is joined to the sector's middle.
void DrawLeader(cairo_t* cr, const NumberBox& box)
{
    constexpr double kMovedAngle = 0.05;
    if (std::fabs(box.angle - box.middle) < kMovedAngle) {
        return;
    }
    const auto [fromX, fromY] = OutlinePoint(box.middle, 0);
    const auto [toX, toY] = OutlinePoint(box.angle, kLabelDistance);
    cairo_move_to(cr, fromX, fromY);
    cairo_line_to(cr, toX, toY);
    SetColour(cr, kEdgeColour);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void DrawSectorNumbers(cairo_t* cr, const std::vector<Sector>& sectors)
{
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    std::vector<NumberBox> boxes;
    for (const Sector& sector : sectors) {
        if (sector.value <= 0) {
            continue;
        }
        NumberBox box;
        box.sector = &sector;
        box.middle = box.angle = CairoAngle((sector.start + sector.end) / 2);
        box.width = std::ceil(TextWidth(cr, sector.number)) + 2 * kLabelPadding;
        box.height = std::ceil(fontExtents.ascent + fontExtents.descent) + 2 * kLabelPadding;
        PlaceBox(box);
        boxes.push_back(box);
    }
    SpreadBoxes(boxes);
    for (const NumberBox& box : boxes) {
        DrawLeader(cr, box);
        const double left = std::round(box.left);
        const double top = std::round(box.top);
        OutlineBox(cr, left, top, box.width, box.height);
        ShowText(cr, left + kLabelPadding, top + kLabelPadding + fontExtents.ascent, box.sector->number);
    }
}

void DrawLegend(cairo_t* cr, const std::vector<Sector>& sectors, double total)
{
    if (sectors.empty()) {
        return;
    }
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    const double lineHeight = std::ceil(fontExtents.ascent + fontExtents.descent);
    const double keySize = std::round(fontExtents.ascent * 0.8);
    const double percentSignWidth = TextWidth(cr, "%");
    const double textWidth = kNumberAdvance + kNameWidth + kPercentWidth + percentSignWidth + kValueWidth;
    const double width = 2 * kLegendMargin + keySize + kLegendKeyGap + textWidth;
    const double count = static_cast<double>(sectors.size());
    const double height = 2 * kLegendMargin + count * lineHeight + (count - 1) * kLegendLineSpacing;
    const double top = std::round(kLegendY - height / 2);
    OutlineBox(cr, kLegendX, top, width, height);

    for (size_t i = 0; i < sectors.size(); ++i) {
        const Sector& sector = sectors[i];
        const double lineTop = top + kLegendMargin + static_cast<double>(i) * (lineHeight + kLegendLineSpacing);
        const double baseline = lineTop + std::round((lineHeight + fontExtents.ascent - fontExtents.descent) / 2);
        const double keyX = kLegendX + kLegendMargin;
        cairo_rectangle(cr, keyX, std::round(lineTop + (lineHeight - keySize) / 2), keySize, keySize);
        SetColour(cr, sector.colour);
        cairo_fill(cr);

        const double x = keyX + keySize + kLegendKeyGap;
        ShowText(cr, x, baseline, sector.number + ".");
        const std::string percent = FormatNumber("%.1f", total > 0 ? 100 * sector.value / total : 0);
        // A long name may run on into the blank left of a short percentage.
        const double nameRoom = kNameWidth + kPercentWidth - TextWidth(cr, percent) - 2 * kLabelPadding;
        ShowText(cr, x + kNumberAdvance, baseline, FitText(cr, sector.name, nameRoom));
        const double percentRight = x + kNumberAdvance + kNameWidth + kPercentWidth;
        ShowText(cr, percentRight - TextWidth(cr, percent), baseline, percent);
        ShowText(cr, percentRight, baseline, "%");
        const std::string value = FormatValue(sector.value);
        const double valueRight = percentRight + percentSignWidth + kValueWidth;
        ShowText(cr, valueRight - TextWidth(cr, value), baseline, value);
    }
}

void DrawTitle(cairo_t* cr, const std::string& title)
{
    if (title.empty()) {
        return;
    }
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    const std::string text = ValidUtf8(title);
    ShowText(cr, std::round((PieChart3D::kWidth - TextWidth(cr, text)) / 2), kTitleTop + fontExtents.ascent, text);
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& finalPath)
    {
        m_name.assign(finalPath.begin(), finalPath.end());
        const std::string suffix = ".XXXXXX";
        m_name.insert(m_name.end(), suffix.begin(), suffix.end());
        m_name.push_back('\0');
        m_fd = mkstemp(m_name.data());
    }
    ~TemporaryFile()
    {
        CloseFile();
        if (!m_renamed && m_fd != kNoFile) {
            unlink(m_name.data());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int CloseFile()
    {
        if (m_fd < 0) {
            return 0;
        }
        const int result = close(m_fd);
        m_fd = kClosed;
        return result;
    }
    int RenameTo(const std::string& path)
    {
        const int result = rename(m_name.data(), path.c_str());
        m_renamed = result == 0;
        return result;
    }

private:
    static constexpr int kNoFile = -1;
    static constexpr int kClosed = -2;
    std::vector<char> m_name;
    int m_fd = kNoFile;
    bool m_renamed = false;
};

struct PngSink {
    int fd;
    int error;
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    auto* sink = static_cast<PngSink*>(closure);
    while (length > 0) {
        const ssize_t written = write(sink->fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            sink->error = written < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += written;
        length -= static_cast<unsigned int>(written);
    }
    return CAIRO_STATUS_SUCCESS;
}

[[noreturn]] void ThrowWriteError(const std::string& path, const std::string& reason)
{
    throw ChartException("Cannot write the chart file " + path + ": " + reason);
}

cairo_status_t AppendToText(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void WritePng(cairo_surface_t* surface, const std::string& path)
{
    TemporaryFile file(path);
    if (!file.IsOpen()) {
        ThrowWriteError(path, GetSystemErrorText(errno));
    }
    PngSink sink{file.Fd(), 0};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteToFile, &sink);
    if (status != CAIRO_STATUS_SUCCESS) {
        ThrowWriteError(path, sink.error != 0 ? GetSystemErrorText(sink.error) : cairo_status_to_string(status));
    }
    // The web server may run as another user; a chart holds nothing secret.
    fchmod(file.Fd(), 0644);
    if (file.CloseFile() != 0 || file.RenameTo(path) != 0) {
        ThrowWriteError(path, GetSystemErrorText(errno));
    }
}

// cairo and fontconfig share font caches between threads; one chart is drawn
// at a time so two page views never work on them together.
std::mutex g_drawLock;
// Set once the caches were released at exit: no chart is drawn after.
bool g_fontCachesReleased = false;

// cairo and fontconfig keep their font caches for the life of the process,
// which a leak checker reports at exit: they are released then, unless a
// chart is being drawn on another thread.
void ReleaseFontCaches()
{
    const std::unique_lock<std::mutex> lock(g_drawLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    cairo_debug_reset_static_data();
    FcFini();
    g_fontCachesReleased = true;
}

void ReleaseFontCachesAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(ReleaseFontCaches); });
}

// Draws the chart and hands the finished image to write; name says which
// chart a failure was in.
void Paint(const std::string& name, const std::string& title, const std::vector<std::string>& labels,
           const std::vector<double>& values, const std::function<void(cairo_surface_t*)>& write)
{
    ReleaseFontCachesAtExit();
    const std::lock_guard<std::mutex> lock(g_drawLock);
    if (g_fontCachesReleased) {
        throw ChartException("Cannot draw the chart " + name + ": the program is ending");
    }
    const Font font = FontFromSettings();
    double total = 0;
    const std::vector<Sector> sectors = MakeSectors(labels, values, total);

    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, PieChart3D::kWidth, PieChart3D::kHeight));
    ContextPtr context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    SetColour(cr, kBackgroundColour);
    cairo_paint(cr);
    SetFont(cr, font);

    DrawTitle(cr, title);
    if (total > 0) {
        DrawWalls(cr, sectors);
        DrawTops(cr, sectors);
    } else {
        DrawEmptyPie(cr);
    }
    DrawSectorNumbers(cr, sectors);
    DrawLegend(cr, sectors, total);

    cairo_surface_flush(surface.get());
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        throw ChartException("Cannot draw the chart " + name + ": " + cairo_status_to_string(cairo_status(cr)));
    }
    write(surface.get());
}

}  // namespace

uint32_t PieChart3D::SectorColour(size_t index)
{
    return kPalette[index % kPalette.size()];
}

void PieChart3D::Draw(const std::string& path, const std::string& title, const std::vector<std::string>& labels,
                      const std::vector<double>& values)
{
    Paint(path, title, labels, values, [&path](cairo_surface_t* surface) { WritePng(surface, path); });
}

std::string PieChart3D::DrawPng(const std::string& title, const std::vector<std::string>& labels,
                                const std::vector<double>& values)
{
    std::string png;
    Paint("in memory", title, labels, values, [&png](cairo_surface_t* surface) {
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendToText, &png);
        if (status != CAIRO_STATUS_SUCCESS) {
            throw ChartException(std::string("Cannot encode the chart: ") + cairo_status_to_string(status));
        }
    });
    return png;
}
