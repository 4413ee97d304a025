// A strip of screens of the whole X display, taken every few milliseconds, to show what the
// monitors show while a lock comes up.
//
//   tarvelin_bench_screen_strip FOLDER INTERVAL_MS DURATION_MS
//
// Each frame is read through shared memory, then kept as a small picture (one pixel in eight
// each way, FOLDER/frame-NNN.ppm). For each frame it prints one line:
//   frame N T R G B LUMA LIGHT
// with T the CLOCK_REALTIME time in milliseconds, R G B the largest value of each channel,
// LUMA the lightest pixel's luma (0–255) and LIGHT the share of pixels whose luma is above 128.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int SHRINK = 8;

long long now_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER INTERVAL_MS DURATION_MS\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    int interval = std::atoi(argv[2]);
    int duration = std::atoi(argv[3]);

    Display* display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "no X display with shared memory\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);

    XShmSegmentInfo shm {};
    XImage* image = XShmCreateImage(
        display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, nullptr, &shm, width, height);
    shm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);

    int small_w = width / SHRINK;
    int small_h = height / SHRINK;
    std::vector<unsigned char> small(size_t(small_w) * small_h * 3);
    long long start = now_ms();
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; now_ms() - start <= duration; ++n) {
        long long taken = now_ms();
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        int max_r = 0, max_g = 0, max_b = 0, max_luma = 0;
        long long light = 0;
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const unsigned char*>(image->data + size_t(y) * image->bytes_per_line);
            for (int x = 0; x < width; ++x) {
                int b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
                int luma = (r * 2126 + g * 7152 + b * 722) / 10000;
                max_r = std::max(max_r, r);
                max_g = std::max(max_g, g);
                max_b = std::max(max_b, b);
                max_luma = std::max(max_luma, luma);
                light += luma > 128;
                if (y % SHRINK == 0 && x % SHRINK == 0 && y / SHRINK < small_h && x / SHRINK < small_w) {
                    auto* out = &small[(size_t(y / SHRINK) * small_w + x / SHRINK) * 3];
                    out[0] = static_cast<unsigned char>(r);
                    out[1] = static_cast<unsigned char>(g);
                    out[2] = static_cast<unsigned char>(b);
                }
            }
        }
        char name[64];
        std::snprintf(name, sizeof name, "/frame-%03d.ppm", n);
        if (FILE* f = std::fopen((folder + name).c_str(), "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", small_w, small_h);
            std::fwrite(small.data(), 1, small.size(), f);
            std::fclose(f);
        }
        std::printf("frame %d %lld %d %d %d %d %.4f\n", n, taken, max_r, max_g, max_b, max_luma,
            double(light) / (double(width) * height));
        std::fflush(stdout);
        next += std::chrono::milliseconds(interval);
        std::this_thread::sleep_until(next);
    }
    XShmDetach(display, &shm);
    shmdt(shm.shmaddr);
    XCloseDisplay(display);
    return 0;
}
