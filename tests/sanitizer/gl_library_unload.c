/* GLFW loads the GL library at glfwInit and unloads it at glfwTerminate. The GL dispatch layer
   keeps the names it resolved in tables of its own, reachable from its globals as long as it is
   loaded; once it is unloaded the tables look leaked (5 KB in 255 strings per load, every frame
   in "<unknown module>" under glfwCreateWindow). Built without -lGL the program shows the report;
   linked with the GL library, as the console and every program that uses kit are, the library
   stays loaded and nothing is reported. A test program that drives GLFW without kit links the
   GL library for the same reason. */
#include <GLFW/glfw3.h>
#include <stdio.h>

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
    glfwDestroyWindow(w);
    glfwTerminate();
    printf("window created and destroyed\n");
    fflush(stdout); /* the leak check ends the process without flushing */
    return 0;
}
