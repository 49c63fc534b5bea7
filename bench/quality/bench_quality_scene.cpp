// The scenes of the picture-quality benchmark: every picture is drawn from
// its number alone, and the number is drawn into it, so that each decoded
// frame of a movie can be compared with its own true picture.
//
//   bench_quality_scene show SCENE
//       shows picture n at n/60 s after the start over the whole screen of
//       $DISPLAY, prints "ready" once the first is on screen, runs until
//       killed
//   bench_quality_scene truth SCENE WIDTH HEIGHT bgr0|ours
//       reads picture numbers from standard input, one a line, and writes
//       each true picture to standard output: as BGRA (bgr0 to FFmpeg), or
//       converted to 4:2:0 by the movie writer's own conversion (ours)
//
// SCENE is scroll (a page of text scrolling 2 pixels a picture), video (a
// still page with a 640x360 video playing at 30 fps) or drag (a window
// dragged across a still page).
//
// The number is 24 blocks of 16x16 pixels at the top left of the screen,
// black for a 1 and white for a 0, most significant first. Each picture
// reaches the X server in one request holding both the number and what
// changed, so no capture sees one without the other.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ffmpeg/bgra_to_yuv420.h"

namespace {

constexpr int kRate = 60;
constexpr int kMarkBits = 24;
constexpr int kMarkBlock = 16;

struct Rect {
    int x, y, width, height;
};

Rect unite(Rect a, Rect b) {
    int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, as BGRA bytes in memory

    Picture(int w, int h) : width(w), height(h), pixels(size_t(w) * h) {}
    uint32_t* row(int y) { return pixels.data() + size_t(y) * width; }
    void fill(Rect r, uint32_t colour) {
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y)
            std::fill(row(y) + std::max(r.x, 0), row(y) + std::min(r.x + r.width, width), colour);
    }
};

uint32_t rgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

uint32_t blend(uint32_t background, uint32_t ink, int coverage /* of 4 */) {
    auto channel = [&](int shift) {
        int b = (background >> shift) & 0xFF, i = (ink >> shift) & 0xFF;
        return uint32_t(b + (i - b) * coverage / 4) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// A made-up typeface of 9x18 cells: each glyph a few strokes drawn at twice
// the size and averaged down, so that its edges are grey like hinted,
// antialiased text.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 18;

struct Typeface {
    // Coverage 0 to 4 per pixel of each glyph of 33 to 126.
    std::array<std::array<uint8_t, kCellWidth * kCellHeight>, 128> glyphs{};

    Typeface() {
        for (int c = 33; c < 127; ++c) {
            bool fine[2 * kCellHeight][2 * kCellWidth] = {};
            int strokes = 2 + hash(c * 7) % 3;
            for (int s = 0; s < strokes; ++s) {
                uint32_t h = hash(c * 131 + s);
                bool vertical = h & 1;
                // On a 2x grid inside the cell's 12x24 letter box at (2, 6).
                int x0 = 2 + int(h >> 1) % 11, y0 = 8 + int(h >> 5) % 20;
                int length = 5 + int(h >> 10) % 10;
                for (int k = 0; k < length; ++k)
                    for (int t = 0; t < 2; ++t) {
                        int x = vertical ? x0 + t : x0 + k, y = vertical ? y0 + k : y0 + t;
                        if (x < 2 * kCellWidth - 2 && y < 2 * kCellHeight - 4) fine[y][x] = true;
                    }
            }
            for (int y = 0; y < kCellHeight; ++y)
                for (int x = 0; x < kCellWidth; ++x)
                    glyphs[c][y * kCellWidth + x] = uint8_t(fine[2 * y][2 * x] + fine[2 * y][2 * x + 1] +
                                                            fine[2 * y + 1][2 * x] + fine[2 * y + 1][2 * x + 1]);
        }
    }

    void draw(Picture& picture, int x, int y, char c, uint32_t ink) const {
        if (c < 33 || c > 126) return;
        for (int gy = 0; gy < kCellHeight; ++gy) {
            if (y + gy < 0 || y + gy >= picture.height) continue;
            uint32_t* row = picture.row(y + gy);
            for (int gx = 0; gx < kCellWidth && x + gx < picture.width; ++gx)
                if (int coverage = glyphs[int(c)][gy * kCellWidth + gx])
                    row[x + gx] = blend(row[x + gx], ink, coverage);
        }
    }

    void write(Picture& picture, int x, int y, const std::string& text, uint32_t ink) const {
        for (char c : text) draw(picture, x, y, c, ink), x += kCellWidth;
    }
};

const uint32_t kPaper = rgb(251, 251, 251);

// An editor's page of text, `lines` long: line numbers in a grey gutter,
// indented lines of words coloured as a highlighter colours code.
Picture editorPage(const Typeface& type, int width, int lines, uint32_t seed) {
    Picture page(width, lines * kCellHeight);
    page.fill({0, 0, width, page.height}, kPaper);
    page.fill({0, 0, 6 * kCellWidth, page.height}, rgb(240, 240, 240));
    const uint32_t inks[] = {rgb(36, 41, 46), rgb(36, 41, 46),    rgb(0, 92, 197),  rgb(215, 58, 73),
                             rgb(3, 47, 98),  rgb(106, 115, 125), rgb(111, 66, 193)};
    for (int line = 0; line < lines; ++line) {
        int y = line * kCellHeight;
        type.write(page, kCellWidth, y, std::to_string(line + 1), rgb(150, 150, 150));
        uint32_t h = hash(seed + line);
        if (h % 7 == 0) continue;
        int column = 4 * int(h >> 3 & 3), end = column + 20 + int(h >> 5) % 110;
        for (int word = 0; column < end; ++word) {
            uint32_t w = hash(h + word);
            int letters = 1 + int(w % 11);
            uint32_t ink = inks[(w >> 4) % std::size(inks)];
            for (int k = 0; k < letters; ++k)
                type.draw(page, (7 + column + k) * kCellWidth, y, char(33 + hash(w + k) % 94), ink);
            column += letters + 1;
        }
    }
    return page;
}

void copyRows(const Picture& from, int fromY, Picture& to, Rect area) {
    for (int y = 0; y < area.height; ++y) {
        int source = (fromY + y) % from.height;
        std::memcpy(to.row(area.y + y) + area.x, from.pixels.data() + size_t(source) * from.width,
                    size_t(std::min(area.width, from.width)) * 4);
    }
}

void drawNumber(Picture& picture, uint32_t number) {
    for (int bit = 0; bit < kMarkBits; ++bit) {
        bool one = number >> (kMarkBits - 1 - bit) & 1;
        picture.fill({bit * kMarkBlock, 0, kMarkBlock, kMarkBlock}, one ? rgb(0, 0, 0) : rgb(255, 255, 255));
    }
}

const Rect kMark{0, 0, kMarkBits* kMarkBlock, kMarkBlock};

class Scene {
public:
    Scene(std::string name, int width, int height)
        : name_(std::move(name)),
          width_(width),
          height_(height),
          page_(editorPage(type_, width, (name_ == "scroll" ? 400 : height / kCellHeight + 1), 1)),
          windowPage_(editorPage(type_, kWindow.width, kWindow.height / kCellHeight + 1, 7000)) {}

    bool valid() const { return name_ == "scroll" || name_ == "video" || name_ == "drag"; }

    // Whether picture n differs from picture n - 1 other than in its number:
    // the video plays at 30 fps, so only every other picture is new.
    bool changes(uint32_t n) const { return n == 0 || name_ != "video" || n % 2 == 0; }

    // What picture n changed since the one before, the number included.
    Rect changed(uint32_t n) const {
        if (n == 0 || name_ == "scroll") return {0, 0, width_, height_};
        if (name_ == "video") return unite(kMark, kVideo);
        Rect now = window(n), before = window(n - 1);
        return unite(kMark, unite(now, before));
    }

    void draw(uint32_t n, Picture& picture) const {
        if (name_ == "scroll") {
            copyRows(page_, 2 * int(n), picture, {0, 0, width_, height_});
        } else if (name_ == "video") {
            copyRows(page_, 0, picture, {0, 0, width_, height_});
            drawVideo(n / 2, picture);
        } else {
            copyRows(page_, 0, picture, {0, 0, width_, height_});
            drawWindow(window(n), picture);
        }
        drawNumber(picture, n);
    }

private:
    static constexpr Rect kVideo{64, 96, 640, 360};
    static constexpr Rect kWindow{0, 0, 800, 560};

    // Dragged at 6 pixels a picture to the right edge and back, drifting down
    // and up 2 pixels a picture.
    Rect window(uint32_t n) const {
        auto triangle = [](int t, int span) {
            t %= 2 * span;
            return t < span ? t : 2 * span - t;
        };
        return {triangle(6 * int(n), width_ - kWindow.width), 40 + triangle(2 * int(n), height_ - kWindow.height - 80),
                kWindow.width, kWindow.height};
    }

    void drawWindow(Rect at, Picture& picture) const {
        picture.fill(at, rgb(120, 120, 120));
        Rect title{at.x + 1, at.y + 1, at.width - 2, 30};
        picture.fill(title, rgb(222, 222, 222));
        type_.write(picture, title.x + 12, title.y + 6, "notes.txt - Editor", rgb(46, 52, 54));
        Rect content{at.x + 1, at.y + 31, at.width - 2, at.height - 32};
        copyRows(windowPage_, 0, picture, content);
    }

    // Something like filmed footage: broad colour waves panning slowly, a
    // fine texture moving with them and a bright ball crossing.
    static void drawVideo(uint32_t v, Picture& picture) {
        double t = v / 30.0;
        double ballX = 320 + 250 * std::sin(t * 1.3), ballY = 180 + 120 * std::cos(t * 0.9);
        for (int y = 0; y < kVideo.height; ++y) {
            uint32_t* row = picture.row(kVideo.y + y) + kVideo.x;
            for (int x = 0; x < kVideo.width; ++x) {
                double px = x + 40 * t, py = y + 10 * t;
                double r = 120 + 80 * std::sin(px * 0.013 + t * 0.7);
                double g = 110 + 70 * std::sin(py * 0.021 - t * 0.5);
                double b = 100 + 90 * std::sin((px + py) * 0.009 + t * 0.3);
                int texture = int(hash(uint32_t(int(px) * 7919 + int(py) * 104729)) % 9) - 4;
                double d = std::hypot(x - ballX, y - ballY);
                double ball = std::clamp((60 - d) / 3, 0.0, 1.0);
                auto channel = [&](double base) {
                    return std::clamp(int(base + texture + ball * (245 - base)), 0, 255);
                };
                row[x] = rgb(channel(r), channel(g), channel(b));
            }
        }
    }

    std::string name_;
    int width_, height_;
    Typeface type_;
    Picture page_, windowPage_;
};

int show(const std::string& name) {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    Scene scene(name, width, height);
    if (!scene.valid()) return 2;
    if (!XShmQueryExtension(display) || DefaultDepth(display, screen) != 24) {
        std::fprintf(stderr, "the display needs MIT-SHM and depth 24\n");
        return 1;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    ::Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                    InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);

    XShmSegmentInfo segment{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &segment, width, height);
    segment.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);

    Picture picture(width, height);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (uint32_t n = 0;; ++n) {
        if (scene.changes(n)) {
            scene.draw(n, picture);
            Rect r = scene.changed(n);
            for (int y = r.y; y < r.y + r.height; ++y)
                std::memcpy(image->data + size_t(y) * image->bytes_per_line + r.x * 4, picture.row(y) + r.x,
                            size_t(r.width) * 4);
            XShmPutImage(display, window, gc, image, r.x, r.y, r.x, r.y, r.width, r.height, False);
            // The segment is written again only once the server has copied it.
            XSync(display, False);
            if (n == 0) std::fputs("ready\n", stdout), std::fflush(stdout);
        }
        long long due = (long long)(n + 1) * 1000000000LL / kRate;
        timespec next{start.tv_sec + time_t(due / 1000000000LL), start.tv_nsec + long(due % 1000000000LL)};
        if (next.tv_nsec >= 1000000000L) next.tv_nsec -= 1000000000L, ++next.tv_sec;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

bool writeAll(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(STDOUT_FILENO, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

int truth(const std::string& name, int width, int height, const std::string& format) {
    Scene scene(name, width, height);
    if (!scene.valid() || (format != "bgr0" && format != "ours") || width % 2 || height % 2) return 2;
    Picture picture(width, height);
    kavlin::ImageBuffer image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = width * 4;
    std::vector<uint8_t> yuv(size_t(width) * height * 3 / 2);
    uint8_t* y = yuv.data();
    uint8_t* u = y + size_t(width) * height;
    uint8_t* v = u + size_t(width) * height / 4;
    for (std::string line; std::getline(std::cin, line);) {
        scene.draw(uint32_t(std::stoul(line)), picture);
        bool written;
        if (format == "bgr0") {
            written = writeAll(picture.pixels.data(), picture.pixels.size() * 4);
        } else {
            image.pixels.assign(reinterpret_cast<const uint8_t*>(picture.pixels.data()),
                                reinterpret_cast<const uint8_t*>(picture.pixels.data() + picture.pixels.size()));
            kavlin::ffmpeg::convertBgraToYuv420(image, {y, width, u, width / 2, v, width / 2});
            written = writeAll(yuv.data(), yuv.size());
        }
        if (!written) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "show") return show(args[1]);
    if (args.size() == 5 && args[0] == "truth") return truth(args[1], std::stoi(args[2]), std::stoi(args[3]), args[4]);
    std::fprintf(stderr, "usage: bench_quality_scene show SCENE | truth SCENE WIDTH HEIGHT bgr0|ours\n");
    return 2;
}
