// The least a pointer watch can cost: PINS threads that each sleep 60 ms and read the pointer
// on their own X connection, with nothing else, for SECONDS. Prints the process's CPU in ms.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const int pins = argc > 1 ? std::atoi(argv[1]) : 10;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const int ticks = seconds * 1000 / 60;
    std::vector<std::thread> threads;
    bool failed = false;
    for (int i = 0; i < pins; ++i) {
        threads.emplace_back([ticks, &failed] {
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) {
                failed = true;
                return;
            }
            for (int k = 0; k < ticks; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                Window root = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned int mask = 0;
                XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
            }
            XCloseDisplay(display);
        });
    }
    for (auto& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "pin_watch_floor: the X display cannot be opened\n");
        return 1;
    }
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::printf("%.0f\n", cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6);
    return 0;
}
