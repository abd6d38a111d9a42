/* A C program that links the installed library: it writes a small dataset
 * through the simple interface, reads it back, and checks one value. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <v5d.h>

int main(void) {
    const char *path = "c_consumer.v5d";
    char names[1][10];
    int times[1] = {120000}, dates[1] = {2026365};
    float grid[2 * 3 * 1] = {1, 2, 3, 4, 5, 6};
    float back[6];
    v5dstruct *v;
    memset(names, 0, sizeof names);
    strcpy(names[0], "T");
    if (!v5dCreateSimple(path, 1, 1, 2, 3, 1, (const char(*)[10])names, times, dates, 50.0f, 1.0f, 10.0f, 1.0f, 0.0f,
                         1.0f))
        return 1;
    if (!v5dWrite(1, 1, grid) || !v5dClose()) return 1;
    v = v5dOpenFile(path, NULL);
    if (!v || !v5dReadGrid(v, 0, 0, back)) return 1;
    if (v->Nr != 2 || v->Nc != 3 || back[5] < 5.9f || back[5] > 6.1f) return 1;
    v5dCloseFile(v);
    v5dFreeStruct(v);
    unlink(path);
    puts("C consumer: ok");
    return 0;
}
