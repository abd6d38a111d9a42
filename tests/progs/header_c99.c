/* header_c99 - a C99 program built against the public header: it must
 * compile without any pedantic or prototype warning, and link, which takes
 * every operation of the header by its C name.  Run, it prints how many
 * operations it found ("40 operations") and ends with status 0. */
#if defined(__GNUC__)
#pragma GCC diagnostic error "-Wpedantic"
#pragma GCC diagnostic error "-Wstrict-prototypes"
#pragma GCC diagnostic error "-Wmissing-prototypes"
#endif

#include <v5d.h>
#include <stdio.h>

#if defined(__cplusplus) || !defined(__STDC_VERSION__) || __STDC_VERSION__ < 199901L
#error "header_c99 is a C99 program"
#endif

/* Compile-time checks without C11: a negative array size fails. */
typedef char check_maxvertargs[(MAXVERTARGS == MAXLEVELS + 1) ? 1 : -1];
/* The null pointer is never followed, since sizeof only looks at the type of its operand. Ten
   bytes is also the row width in the name tables that v5dCreateStruct and v5dCreate take, so the
   two must change together. */
typedef char check_names[(sizeof(((v5dstruct *)0)->VarName[0]) == 10) ? 1 : -1];
typedef char check_units[(sizeof(((v5dstruct *)0)->Units[0]) == 20) ? 1 : -1];

/* Each function goes into a pointer whose type is spelled out by hand, so a changed signature in
   the header no longer matches here. Status 0 means that the whole table was filled and the name
   table reads back correctly. */
int main(void) {
    /* Every operation, as C sees it: a wrong type here is a compile error. */
    void (*init)(v5dstruct *) = v5dInitStruct;
    v5dstruct *(*make)(void) = v5dNewStruct;
    void (*release)(v5dstruct *) = v5dFreeStruct;
    /* The row width 10 is part of the parameter's type: a header with another width would not
       match this pointer. The lengths left open in the other arrays are not checked, because such
       parameters are plain pointers. */
    int (*fill)(v5dstruct *, int, int, int, int, const int[], const char[][10], const int[], const int[], int, int,
                const float[], int, const float[]) = v5dCreateStruct;
    int (*getmc)(v5dstruct *, int, int, int *, int *) = v5dGetMcIDASgrid;
    int (*setmc)(v5dstruct *, int, int, int, int) = v5dSetMcIDASgrid;
    /* The float parameter makes this a check for a real prototype: a function declared without one
       would have its argument promoted to double and would not be compatible with this type. */
    float (*p2h)(float) = pressure_to_height;
    float (*h2p)(float) = height_to_pressure;
    /* The const is part of the check: verifying and printing must accept a structure that the
       caller may not change. */
    int (*verify)(const v5dstruct *) = v5dVerifyStruct;
    void (*report)(const v5dstruct *) = v5dPrintStruct;
    /* Functions of one signature share an array, yet each initializer is checked by itself. Every
       element still needs its own entry in found below. */
    int (*calendar[4])(int) = {v5dYYDDDtoDays, v5dDaysToYYDDD, v5dHHMMSStoSeconds, v5dSecondsToHHMMSS};
    /* The packed data is passed as void *, so a caller can hand over a buffer of any element type
       without a cast. */
    void (*pack)(int, int, int, int, const float[], void *, float[], float[], float *, float *) = v5dCompressGrid;
    void (*unpack)(int, int, int, int, const void *, const float[], const float[], float[]) = v5dDecompressGrid;
    int (*gridsize)(const v5dstruct *, int, int) = v5dSizeofGrid;
    int (*createfile)(const char *, v5dstruct *) = v5dCreateFile;
    int (*writecomp)(const v5dstruct *, int, int, float[], float[], void *) = v5dWriteCompressedGrid;
    int (*writegrid)(v5dstruct *, int, int, const float[]) = v5dWriteGrid;
    int (*closefile)(v5dstruct *) = v5dCloseFile;
    v5dstruct *(*openfile[2])(const char *, v5dstruct *) = {v5dOpenFile, v5dUpdateFile};
    int (*readcomp)(v5dstruct *, int, int, float[], float[], void *) = v5dReadCompressedGrid;
    int (*readgrid)(v5dstruct *, int, int, float[]) = v5dReadGrid;
    int (*create)(const char *, int, int, int, int, const int[], const char[][10], const int[], const int[], int, int,
                  const float[], int, const float[]) = v5dCreate;
    int (*createsimple)(const char *, int, int, int, int, int, const char[][10], const int[], const int[], float, float,
                        float, float, float, float) = v5dCreateSimple;
    int (*setunits)(int, const char *) = v5dSetUnits;
    int (*setlowlev)(const int[]) = v5dSetLowLev;
    /* These variables have block scope and no linkage, so the names write and close cannot collide
       with the C library's functions when the program is linked. */
    int (*write)(int, int, const float[]) = v5dWrite;
    int (*close)(void) = v5dClose;
    /* The trailing underscore and the scalars passed by address follow the usual calling
       convention of Fortran compilers, which is why even single numbers are const int * here. */
    int (*f_create)(const char *, const int *, const int *, const int *, const int *, const int[], const char *,
                    const int[], const int[], const int *, const int *, const float[], const int *, const float[]) =
        v5dcreate_;
    int (*f_createsimple)(const char *, const int *, const int *, const int *, const int *, const int *, const char *,
                          const int[], const int[], const float *, const float *, const float *, const float *,
                          const float *, const float *) = v5dcreatesimple_;
    int (*f_setlowlev)(const int[]) = v5dsetlowlev_;
    int (*f_setunits)(const int *, const char *) = v5dsetunits_;
    int (*f_write)(const int *, const int *, const float[]) = v5dwrite_;
    int (*f_mcfile)(const int *, const int *, const int *, const int *) = v5dmcfile_;
    int (*f_close)(void) = v5dclose_;
    int (*f_update)(const char *) = v5dupdate_;
    int (*f_updatetimes)(const int *, const int[], const int[]) = v5dupdatetimes_;

    /* Every one of them is found by the linker under its C name. */
    void (*const found[])(void) = {
        (void (*)(void))init,          (void (*)(void))make,        (void (*)(void))release,
        (void (*)(void))fill,          (void (*)(void))getmc,       (void (*)(void))setmc,
        (void (*)(void))p2h,           (void (*)(void))h2p,         (void (*)(void))verify,
        (void (*)(void))report,        (void (*)(void))calendar[0], (void (*)(void))calendar[1],
        (void (*)(void))calendar[2],   (void (*)(void))calendar[3], (void (*)(void))pack,
        (void (*)(void))unpack,        (void (*)(void))gridsize,    (void (*)(void))createfile,
        (void (*)(void))writecomp,     (void (*)(void))writegrid,   (void (*)(void))closefile,
        (void (*)(void))openfile[0],   (void (*)(void))openfile[1], (void (*)(void))readcomp,
        (void (*)(void))readgrid,      (void (*)(void))create,      (void (*)(void))createsimple,
        (void (*)(void))setunits,      (void (*)(void))setlowlev,   (void (*)(void))write,
        (void (*)(void))close,         (void (*)(void))f_create,    (void (*)(void))f_createsimple,
        (void (*)(void))f_setlowlev,   (void (*)(void))f_setunits,  (void (*)(void))f_write,
        (void (*)(void))f_mcfile,      (void (*)(void))f_close,     (void (*)(void))f_update,
        (void (*)(void))f_updatetimes,
    };
    /* A const name table passes where the header takes const char[][10]. */
    static const char names[2][10] = {"U", "V"};
    /* The table must be const from the start: before C23, C does not convert char (*)[10] to const
       char (*)[10] implicitly, and the pedantic setting above would reject it. */
    const char(*table)[10] = names;
    /* The count comes from the table itself: 13 rows of three and one more give the 40 that is
       printed. An operation added to the header needs both a typed pointer above and an entry in
       found, or it goes unnoticed. */
    size_t i, count = sizeof found / sizeof found[0];
    for (i = 0; i < count; i++)
        if (found[i] == NULL) return 1;
    printf("%d operations\n", (int)count);
    /* Row 1 is reached by stepping ten bytes through the pointer, so finding 'V' there shows that
       the row width survived. */
    return table[1][0] == 'V' ? 0 : 1;
}
