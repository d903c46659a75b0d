/* GLFW loads the GL library at glfwInit and unloads it at glfwTerminate. The GL dispatch layer
   keeps the names it resolved in tables of its own, reachable from its globals as long as it is
   loaded; once it is unloaded the tables look leaked (5 KB in 255 strings per load, every frame
   in "<unknown module>" under glfwCreateWindow). Built without -lGL the program shows the report.
   Linked with the GL library, as the console and every program that uses kit are, that library
   stays loaded, but the driver the context loaded (Mesa's swrast_dri.so under Xvfb) is still
   unloaded with the display, and the state Mesa keeps for the life of the process goes with it
   (on AMD processors the cache topology it reads once: 128 bytes from a realloc under
   pthread_once, again in "<unknown module>"). Built with KEEP_DRIVER the program also keeps the
   driver loaded, as the test fixtures that start and end GLFW many times do
   (tests/support/gl_driver.hpp), and nothing is reported. */
#ifdef KEEP_DRIVER
#define _GNU_SOURCE
#endif
#include <GLFW/glfw3.h>
#include <stdio.h>
#ifdef KEEP_DRIVER
#include <dlfcn.h>
#include <link.h>
#include <string.h>

static int keep_driver(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    (void)data;
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    size_t n = strlen(name);
    if (n >= 7 && strcmp(name + n - 7, "_dri.so") == 0) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}
#endif

int main(void) {
    if (!glfwInit()) {
        fprintf(stderr, "no display\n");
        return 2;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* w = glfwCreateWindow(64, 64, "gl_library_unload", NULL, NULL);
    if (!w) {
        glfwTerminate();
        return 3;
    }
    glfwMakeContextCurrent(w);
#ifdef KEEP_DRIVER
    dl_iterate_phdr(keep_driver, NULL);
#endif
    glfwDestroyWindow(w);
    glfwTerminate();
    printf("window created and destroyed\n");
    fflush(stdout); /* the leak check ends the process without flushing */
    return 0;
}
