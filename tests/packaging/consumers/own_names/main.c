/* A C program with functions of its own named like operations inside the
 * library (flip4, read_int4, write_block, grid_position).  It must link
 * against the library without a clash, and each side must keep calling its
 * own: the program's read_int4 answers 42, while the library still reads a
 * file that it wrote. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <v5d.h>

int own_calls = 0;

void flip4(const unsigned int *src, unsigned int *dest, int n) {
    own_calls++;
    memmove(dest, src, (size_t)n * sizeof *src);
}

int read_int4(int fd, int *i) {
    (void)fd;
    own_calls++;
    *i = 42;
    return 1;
}

int write_block(int fd, void *data, int n, int elsize) {
    (void)fd, (void)data, (void)n, (void)elsize;
    own_calls++;
    return -7;
}

int grid_position(int a, int b) { return a + b; }

int main(void) {
    const char *path = "own_names.v5d";
    static const char names[1][10] = {"T"};
    int times[1] = {0}, dates[1] = {2026001};
    float grid[2 * 2] = {1, 2, 3, 4};
    float back[4];
    unsigned int w = 1;
    int x = 0;
    v5dstruct *v;
    if (!v5dCreateSimple(path, 1, 1, 2, 2, 1, names, times, dates, 0, 1, 0, 1, 0, 1)) return 1;
    if (!v5dWrite(1, 1, grid) || !v5dClose()) return 1;
    v = v5dOpenFile(path, NULL);
    if (!v || !v5dReadGrid(v, 0, 0, back) || back[3] < 3.9f || back[3] > 4.1f) return 1;
    v5dCloseFile(v);
    v5dFreeStruct(v);
    unlink(path);
    if (own_calls != 0) {
        fprintf(stderr, "the library called the program's own functions\n");
        return 1;
    }
    flip4(&w, &w, 1);
    if (read_int4(0, &x) != 1 || x != 42 || w != 1 || write_block(0, 0, 0, 0) != -7 || grid_position(2, 3) != 5 ||
        own_calls != 3)
        return 1;
    puts("program with its own flip4 and read_int4: ok");
    return 0;
}
