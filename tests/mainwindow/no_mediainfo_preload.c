// Preloaded into a test process: dlopen refuses the MediaInfo library, as
// on a machine without it; everything else loads as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

void *dlopen(const char *file, int mode)
{
    static void *(*next)(const char *, int);
    if (!next)
        next = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
    if (file && strstr(file, "libmediainfo"))
        return NULL;
    return next(file, mode);
}
