// Draws the about window's picture (400 x 177) and writes it as a JPEG file.
//
//   kv-aboutpicture <output.jpg>
//
// The picture: a dark blue band with three phase waves of an AC drive's output,
// the program's name and a subtitle in a small pixel font. It is drawn at twice
// the size and averaged down, so the waves come out smooth.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace {

// Size of the written picture; kScale is the supersampling factor, so drawing happens at 800 x 354
// and each 2 x 2 block is averaged.
constexpr int kWidth = 400;
constexpr int kHeight = 177;
constexpr int kScale = 2;

// Channels are doubles on a 0 to 255 scale; writeJpeg clamps and rounds them.
struct Colour
{
    double r, g, b;
};

class Canvas
{
public:
    // The vector value-initialises its pixels, so a new canvas starts black.
    Canvas(int width, int height) : m_width(width), m_height(height), m_pixels(size_t(width) * height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }

    // Moves the pixel towards c by alpha: alpha 1 replaces it and 0 keeps it. E.g. red 100, c.r
    // 200 and alpha 0.25 give 125. Points off the canvas are ignored, so glyphs and wave edges may
    // run past the border.
    void blend(int x, int y, Colour c, double alpha)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return;
        Colour &p = m_pixels[size_t(y) * m_width + x];
        p.r += (c.r - p.r) * alpha;
        p.g += (c.g - p.g) * alpha;
        p.b += (c.b - p.b) * alpha;
    }
    void set(int x, int y, Colour c) { blend(x, y, c, 1.0); }
    // No bounds check; callers stay inside the canvas.
    Colour at(int x, int y) const { return m_pixels[size_t(y) * m_width + x]; }

private:
    int m_width;
    int m_height;
    std::vector<Colour> m_pixels;
};

// A 5 x 7 pixel font for the letters the picture uses.
const std::map<char, std::array<const char *, 7>> kFont = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

// Each glyph takes 5 dots plus a 1-dot gap; the gap after the last one is dropped. "AB" at dot 2
// gives 2 * 12 - 2 = 22.
int textWidth(const std::string &text, int dot)
{
    return int(text.size()) * 6 * dot - dot;
}

void drawText(Canvas &canvas, const std::string &text, int left, int top, int dot, Colour colour)
{
    int x0 = left;
    // Characters missing from kFont draw nothing but still advance, leaving a blank cell.
    for (char ch : text) {
        const auto glyph = kFont.find(ch);
        if (glyph != kFont.end()) {
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph->second[row][col] == '#')
                        for (int dy = 0; dy < dot; ++dy)
                            for (int dx = 0; dx < dot; ++dx)
                                canvas.set(x0 + col * dot + dx, top + row * dot + dy, colour);
        }
        x0 += 6 * dot;
    }
}

void drawBackground(Canvas &canvas)
{
    const Colour top{10, 30, 70};
    const Colour bottom{20, 90, 130};
    for (int y = 0; y < canvas.height(); ++y) {
        // t runs from 0 at the top row to 1 at the bottom row, so the last row gets exactly the
        // bottom colour.
        const double t = double(y) / (canvas.height() - 1);
        const Colour c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t};
        for (int x = 0; x < canvas.width(); ++x)
            canvas.set(x, y, c);
    }
}

// One phase of a three-phase output, drawn as a thick line with soft edges.
void drawPhase(Canvas &canvas, double phase, Colour colour, double centreY, double amplitude, double thickness)
{
    // 2.5 periods fit across the width.
    const double period = canvas.width() / 2.5;
    for (int x = 0; x < canvas.width(); ++x) {
        const double y = centreY - amplitude * std::sin(2 * M_PI * x / period + phase);
        // Rows within thickness + 2 of the curve. Alpha falls off linearly: with thickness 3.2, a
        // distance of 3.5 gives 0.2 and 3.7 or more gives 0. The factor 0.85 keeps even the centre
        // partly see-through.
        for (int py = int(y - thickness - 2); py <= int(y + thickness + 2); ++py) {
            const double distance = std::fabs(py - y);
            const double alpha = std::clamp(thickness - distance + 0.5, 0.0, 1.0);
            canvas.blend(x, py, colour, alpha * 0.85);
        }
    }
}

Canvas drawPicture()
{
    Canvas big(kWidth * kScale, kHeight * kScale);
    drawBackground(big);
    // Positions and sizes are given in final pixels and multiplied by kScale for the big canvas.
    const double waveCentre = 118 * kScale;
    // The three phases are 2*pi/3 apart.
    drawPhase(big, 0.0, {240, 200, 60}, waveCentre, 26 * kScale, 1.6 * kScale);
    drawPhase(big, 2 * M_PI / 3, {90, 200, 120}, waveCentre, 26 * kScale, 1.6 * kScale);
    drawPhase(big, 4 * M_PI / 3, {230, 90, 80}, waveCentre, 26 * kScale, 1.6 * kScale);

    const std::string title = "KORVAN VELTARO";
    const int titleDot = 4 * kScale;
    // Centred on the big canvas: 14 characters at dot 8 are 14 * 48 - 8 = 664 wide, so left = (800
    // - 664) / 2 = 68.
    drawText(big, title, (big.width() - textWidth(title, titleDot)) / 2, 18 * kScale, titleDot, {255, 255, 255});
    const std::string subtitle = "AC DRIVE SERVICE TOOL";
    const int subtitleDot = 3; // one and a half picture pixels per font dot
    drawText(big, subtitle, (big.width() - textWidth(subtitle, subtitleDot)) / 2, 56 * kScale, subtitleDot,
             {190, 220, 240});

    Canvas picture(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            Colour sum{0, 0, 0};
            for (int dy = 0; dy < kScale; ++dy)
                for (int dx = 0; dx < kScale; ++dx) {
                    const Colour c = big.at(x * kScale + dx, y * kScale + dy);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                }
            // Each final pixel is the mean of the kScale * kScale samples below it.
            const double n = kScale * kScale;
            picture.set(x, y, {sum.r / n, sum.g / n, sum.b / n});
        }
    }
    return picture;
}

bool writeJpeg(const Canvas &picture, const char *path)
{
    FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "kv-aboutpicture: cannot create %s: %s\n", path, std::strerror(errno));
        return false;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr); // a libjpeg error ends the program with its own message
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(picture.width());
    cinfo.image_height = JDIMENSION(picture.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 92; TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, 92, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // One RGB row buffer, refilled for each scanline.
    std::vector<JSAMPLE> row(size_t(picture.width()) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < picture.width(); ++x) {
            const Colour c = picture.at(x, y);
            row[size_t(x) * 3 + 0] = JSAMPLE(std::lround(std::clamp(c.r, 0.0, 255.0)));
            row[size_t(x) * 3 + 1] = JSAMPLE(std::lround(std::clamp(c.g, 0.0, 255.0)));
            row[size_t(x) * 3 + 2] = JSAMPLE(std::lround(std::clamp(c.b, 0.0, 255.0)));
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&cinfo, &rowPointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // fclose also reports write errors still held in the stream's buffer.
    if (std::fclose(file) != 0) {
        std::fprintf(stderr, "kv-aboutpicture: cannot write %s: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit codes: 2 for wrong usage, 1 when the file cannot be created or written, 0 on success.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-aboutpicture <output.jpg>\n");
        return 2;
    }
    return writeJpeg(drawPicture(), argv[1]) ? 0 : 1;
}
