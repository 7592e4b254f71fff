// browse_scale_tool make DIR COUNT
//   Writes DIR/1.jpg ... DIR/COUNT.jpg: 160x120, one key colour, with the file's number as a row
//   of black and white bits along the bottom edge, so no two files share their pixels.
// browse_scale_tool watch MIN TIMEOUT_MS
//   Waits until no key-coloured picture is on the X screen, prints "ready", then grabs the
//   screen until at least MIN separate key-coloured pictures show. Prints "found T N" (T in
//   CLOCK_MONOTONIC seconds, N pictures) or, after TIMEOUT_MS, "none N" (the most it saw).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 160, kHeight = 120, kBitRows = 8;
constexpr unsigned char kKey[3] = {250, 30, 210};
constexpr int kStep = 2;          // the screen is sampled every second pixel each way
constexpr int kMinSamples = 64;   // a picture covers at least 16x16 screen pixels

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool write_jpeg(const std::string& path, unsigned number) {
    std::vector<unsigned char> pixels(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* p = &pixels[(y * kWidth + x) * 3];
            if (y < kHeight - kBitRows) {
                p[0] = kKey[0], p[1] = kKey[1], p[2] = kKey[2];
            } else {
                unsigned char v = (number >> (x / 10)) & 1 ? 255 : 0;  // 16 bits of 10 px each
                p[0] = p[1] = p[2] = v;
            }
        }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &pixels[cinfo.next_scanline * kWidth * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(out) == 0;
}

int make(const std::string& dir, unsigned count) {
    for (unsigned i = 1; i <= count; ++i)
        if (!write_jpeg(dir + "/" + std::to_string(i) + ".jpg", i)) {
            std::perror(dir.c_str());
            return 1;
        }
    return 0;
}

// Separate key-coloured areas of at least kMinSamples samples on the whole screen.
int count_pictures(Display* display, Window root, int width, int height, std::vector<int>& marks) {
    XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    const int cols = width / kStep, rows = height / kStep;
    marks.assign(static_cast<size_t>(cols) * rows, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            unsigned long px = XGetPixel(image, c * kStep, r * kStep);
            int red = (px >> 16) & 0xff, green = (px >> 8) & 0xff, blue = px & 0xff;
            bool key = red >= 200 && green <= 90 && blue >= 160;
            marks[r * cols + c] = key ? -1 : 0;
        }
    XDestroyImage(image);
    int found = 0;
    std::vector<int> stack;
    for (int start = 0; start < cols * rows; ++start) {
        if (marks[start] != -1) continue;
        int size = 0;
        stack.assign(1, start);
        marks[start] = 1;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            ++size;
            int r = at / cols, c = at % cols;
            const int next[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (auto [nr, nc] : next) {
                if (nr < 0 || nc < 0 || nr >= rows || nc >= cols || marks[nr * cols + nc] != -1) continue;
                marks[nr * cols + nc] = 1;
                stack.push_back(nr * cols + nc);
            }
        }
        if (size >= kMinSamples) ++found;
    }
    return found;
}

int watch(int min, double timeout_ms) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "browse_scale_tool: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, root, &attrs);
    std::vector<int> marks;
    const timespec pause{0, 10'000'000};
    for (double until = now() + 10; count_pictures(display, root, attrs.width, attrs.height, marks) > 0;) {
        if (now() > until) {
            std::fprintf(stderr, "browse_scale_tool: the screen still shows key-coloured pictures\n");
            return 1;
        }
        nanosleep(&pause, nullptr);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int most = 0;
    for (double until = now() + timeout_ms / 1000; now() < until;) {
        double grabbed = now();
        int n = count_pictures(display, root, attrs.width, attrs.height, marks);
        if (n >= min) {
            std::printf("found %.6f %d\n", grabbed, n);
            return 0;
        }
        if (n > most) most = n;
        nanosleep(&pause, nullptr);
    }
    std::printf("none %d\n", most);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return make(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if (mode == "watch" && argc == 4) return watch(std::atoi(argv[2]), std::atof(argv[3]));
    std::fprintf(stderr, "usage: browse_scale_tool make DIR COUNT | watch MIN TIMEOUT_MS\n");
    return 2;
}
