// simple_write_driver - runs one scenario of the simple writing interface so
// that its messages on standard output can be checked as a program's output.
//
//   simple_write_driver write PATH     create, set units, write, close
//   simple_write_driver misuse PATH    calls without a dataset, bad numbers,
//                                      a create that fails, closes
//
// Each call's result is printed after its messages as "name -> result".

#include <cstdio>
#include <cstring>

#include "v5d.h"

namespace {

int create(const char *path, int projection) {
    const int nl[2] = {2, 1};
    const char names[2][10] = {"T", "QV"};
    const int times[2] = {0, 120000}, dates[2] = {2001032, 2001032};
    float proj[MAXPROJARGS] = {40, 10, 0.5f, 0.5f};
    float vert[MAXVERTARGS] = {0, 1.5f};
    return v5dCreate(path, 2, 2, 3, 2, nl, names, times, dates, 1, projection, proj, 0, vert);
}

void show(const char *what, int result) {
    std::printf("%s -> %d\n", what, result);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: simple_write_driver write|misuse PATH\n");
        return 1;
    }
    const char *path = argv[2];
    float grid[12];
    for (int i = 0; i < 12; i++) grid[i] = static_cast<float>(i) - 1.0f;

    if (std::strcmp(argv[1], "write") == 0) {
        show("create", create(path, 0));
        show("units", v5dSetUnits(1, "K"));
        show("write 2 1", v5dWrite(2, 1, grid));
        show("write 1 2", v5dWrite(1, 2, grid));
        show("close", v5dClose());
        return 0;
    }
    if (std::strcmp(argv[1], "misuse") == 0) {
        show("write", v5dWrite(1, 1, grid));
        show("units", v5dSetUnits(1, "K"));
        const int lowlev[2] = {0, 0};
        show("lowlev", v5dSetLowLev(lowlev));
        show("close", v5dClose());
        show("create", create(path, 0));
        show("write 0 1", v5dWrite(0, 1, grid));
        show("write 1 3", v5dWrite(1, 3, grid));
        show("units 0", v5dSetUnits(0, "K"));
        show("close", v5dClose());
        show("close", v5dClose());
        show("create bad", create(path, 9));
        show("write", v5dWrite(1, 1, grid));
        show("close", v5dClose());
        show("create nowhere", create("no/such/dir.v5d", 0));
        show("close", v5dClose());
        return 0;
    }
    std::fprintf(stderr, "simple_write_driver: unknown scenario %s\n", argv[1]);
    return 1;
}
