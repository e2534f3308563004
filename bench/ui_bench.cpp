// orvo-ui-bench: benchmarks 7 and 8. Starts the window program and the reference window
// alternately (A B A B ...) on the X display in DISPLAY and watches each from outside,
// the same way for both: the time from the start of the process until the window first
// shows painted page content, then the proportional set size (PSS) of the process and all
// its descendants (the WebKit processes) two seconds later.
//
//   orvo-ui-bench [--pairs N] [--warmup N] [--settle SECONDS] PROGRAM -- REFERENCE
//
// "Painted page content": a grab of the window's pixels in which at least kMinInk pixels
// differ from the pixel in its top-left corner. An unpainted window, and a page that has
// painted only its background, are one flat colour; text or controls are not.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stats.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kMinInk = 40;
constexpr auto kPoll = std::chrono::milliseconds(3);
constexpr auto kGiveUp = std::chrono::seconds(30);

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "orvo-ui-bench: %s\n", message.c_str());
    std::exit(2);
}

// ---- process tree --------------------------------------------------------------------

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> result;
    DIR* proc = opendir("/proc");
    if (!proc) return result;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2)
            result[pid] = static_cast<pid_t>(ppid);
    }
    closedir(proc);
    return result;
}

std::vector<pid_t> tree(pid_t root) {
    const auto parent_of = parents();
    std::vector<pid_t> result{root};
    for (std::size_t i = 0; i < result.size(); ++i)
        for (const auto& [pid, ppid] : parent_of)
            if (ppid == result[i]) result.push_back(pid);
    return result;
}

long pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return 0;
}

// ---- X11: find the process's window and look at its pixels ---------------------------

class Observer {
public:
    Observer() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) die("cannot open the X display in DISPLAY");
        if (!XShmQueryExtension(display_)) die("the X server has no MIT-SHM");
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
    ~Observer() {
        release();
        XCloseDisplay(display_);
    }

    // A viewable top-level window of `pid`, or 0.
    Window window_of(pid_t pid) {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable && attributes.width > 100)
                    found = children[i];
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    // Pixels differing from the top-left one, or -1 when the window cannot be read.
    long ink(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes)) return -1;
        if (!image_ || image_->width != attributes.width || image_->height != attributes.height)
            allocate(attributes);
        if (!XShmGetImage(display_, window, image_, 0, 0, AllPlanes)) return -1;
        const unsigned long background = XGetPixel(image_, 0, 0);
        long count = 0;
        for (int y = 0; y < image_->height; ++y)
            for (int x = 0; x < image_->width; ++x)
                if (XGetPixel(image_, x, y) != background) ++count;
        return count;
    }

    // Writes the last grab as a PPM picture (for checking what counted as painted).
    void save(const std::string& path) const {
        if (!image_) return;
        std::FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return;
        std::fprintf(out, "P6 %d %d 255\n", image_->width, image_->height);
        for (int y = 0; y < image_->height; ++y)
            for (int x = 0; x < image_->width; ++x) {
                const unsigned long p = XGetPixel(image_, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                              static_cast<unsigned char>(p)};
                std::fwrite(rgb, 1, 3, out);
            }
        std::fclose(out);
    }

private:
    void allocate(const XWindowAttributes& attributes) {
        release();
        image_ = XShmCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                                 nullptr, &shm_, static_cast<unsigned>(attributes.width),
                                 static_cast<unsigned>(attributes.height));
        if (!image_) die("XShmCreateImage failed");
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
                            IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display_, &shm_);
        XSync(display_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
    void release() {
        if (!image_) return;
        XShmDetach(display_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
        image_ = nullptr;
    }

    Display* display_;
    Atom pid_atom_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

// ---- one start -----------------------------------------------------------------------

struct Sample {
    double mapped_s;
    double painted_s;
    double pss_mib;
};

Sample measure(Observer& screen, const std::vector<std::string>& command, double settle_s) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0)
        die("cannot start " + command[0] + ": " + std::strerror(rc));

    double painted = -1, mapped = -1;
    Window window = 0;
    while (Clock::now() - start < kGiveUp) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) die(command[0] + " ended before its page was painted");
        if (!window && (window = screen.window_of(pid)))
            mapped = std::chrono::duration<double>(Clock::now() - start).count();
        const auto before = Clock::now();
        if (window && screen.ink(window) >= kMinInk) {
            // The grab saw the state of some moment during it: take the middle.
            const auto after = Clock::now();
            painted = std::chrono::duration<double>(before - start).count() +
                      std::chrono::duration<double>(after - before).count() / 2;
            if (const char* dir = std::getenv("ORVO_UI_BENCH_SNAPSHOTS"))
                screen.save(std::string(dir) + "/" + std::to_string(pid) + "-painted.ppm");
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (painted < 0) die(command[0] + ": no painted page within 30 s");

    std::this_thread::sleep_for(std::chrono::duration<double>(settle_s));
    if (const char* dir = std::getenv("ORVO_UI_BENCH_SNAPSHOTS")) {
        screen.ink(window);
        screen.save(std::string(dir) + "/" + std::to_string(pid) + "-settled.ppm");
    }
    const auto processes = tree(pid);
    long pss = 0;
    for (const pid_t p : processes) pss += pss_kib(p);

    // End what this run started: the program first, then whatever of its tree is left.
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::size_t i = 1; i < processes.size(); ++i) kill(processes[i], SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return {mapped, painted, static_cast<double>(pss) / 1024.0};
}

void row(const std::string& id, const std::string& what, const std::string& result, const std::string& target,
         bool pass) {
    std::printf("| %s | %s | %s | %s | %s |\n", id.c_str(), what.c_str(), result.c_str(), target.c_str(),
                pass ? "met" : "**missed**");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 12, warmup = 2;
    double settle = 2.0;
    std::vector<std::string> program, reference;
    bool second = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--pairs" && i + 1 < argc) pairs = std::atoi(argv[++i]);
        else if (a == "--warmup" && i + 1 < argc) warmup = std::atoi(argv[++i]);
        else if (a == "--settle" && i + 1 < argc) settle = std::atof(argv[++i]);
        else if (a == "--") second = true;
        else (second ? reference : program).push_back(a);
    }
    // ORVO_UI_BENCH_SNAPSHOTS=DIR keeps a picture of each window when it counted as painted
    // and when its memory was taken.
    if (program.empty() || reference.empty()) die("usage: orvo-ui-bench [options] PROGRAM ... -- REFERENCE ...");
    if (pairs < 10) die("at least 10 pairs");

    Observer screen;
    bench::Stats time_ratio, memory_ratio, ours_time, ref_time, ours_pss, ref_pss;
    for (int i = 0; i < warmup + pairs; ++i) {
        const Sample a = measure(screen, program, settle);
        const Sample b = measure(screen, reference, settle);
        std::fprintf(stderr,
                     "round %d: program window %.0f ms, painted %.0f ms, %.1f MiB; "
                     "reference window %.0f ms, painted %.0f ms, %.1f MiB\n",
                     i, a.mapped_s * 1000, a.painted_s * 1000, a.pss_mib, b.mapped_s * 1000, b.painted_s * 1000,
                     b.pss_mib);
        if (i < warmup) continue;
        time_ratio.add(a.painted_s / b.painted_s);
        memory_ratio.add(a.pss_mib / b.pss_mib);
        ours_time.add(a.painted_s * 1000), ref_time.add(b.painted_s * 1000);
        ours_pss.add(a.pss_mib), ref_pss.add(b.pss_mib);
    }
    row("7", "start until the page is painted, under Xvfb / minimal GTK + WebKitGTK window (bench/ref_window.cpp)",
        time_ratio.ratio_text() + "; program " + bench::fixed(ours_time.median(), 0) + " ms, reference " +
            bench::fixed(ref_time.median(), 0) + " ms",
        "≤ 1.15×", time_ratio.median() <= 1.15);
    row("8", "PSS of all the program's processes 2 s after the paint / the same reference",
        memory_ratio.ratio_text() + "; program " + bench::fixed(ours_pss.median(), 1) + " MiB, reference " +
            bench::fixed(ref_pss.median(), 1) + " MiB",
        "≤ 1.15×", memory_ratio.median() <= 1.15);
    return 0;
}
