/* A fontconfig pattern kept in a global until the end of the process is reachable, yet
   LeakSanitizer reports its element array as a direct leak: fontconfig refers to the array by
   an offset from the pattern instead of a pointer, which the leak scan cannot follow. Every
   pattern alive at exit (the configuration loaded by FcInit, the patterns cached by font maps)
   shows the same report, hence the fontconfig entry in lsan.supp. */
#include <fontconfig/fontconfig.h>
#include <stdio.h>

FcPattern* g_kept;

int main(void) {
    g_kept = FcPatternCreate();
    if (!g_kept || !FcPatternAddString(g_kept, FC_FAMILY, (const FcChar8*)"Sans")) return 2;
    printf("kept pattern at %p\n", (void*)g_kept);
    fflush(stdout); /* the leak check ends the process without flushing */
    return 0;
}
