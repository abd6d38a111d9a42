// A C++ program that links the installed library through find_package(v5d).
#include <cstdio>
#include <v5d.h>

int main() {
    v5dstruct v;
    v5dInitStruct(&v);
    if (v5dYYDDDtoDays(2000001) != 36525 || v5dDaysToYYDDD(36525) != 2000001) return 1;
    if (v.FileDesc != -1 || v.CompressMode != 1) return 1;
    std::puts("C++ consumer: ok");
    return 0;
}
