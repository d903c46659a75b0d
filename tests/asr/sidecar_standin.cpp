// Stand-in for the sidecar recognition program. SIDECAR_STANDIN_MODE chooses the script:
//   echo (default): reports its environment, then one "recognizing" line per audio frame (with
//                   the frame's length) and a "recognized" line after every second frame;
//   long:           writes an output line of more than 1 MiB, then waits to be killed;
//   fail:           writes a line to standard error and exits with status 3.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool readFull(char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t got = ::read(0, buf, n);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

void line(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    std::string mode = env("SIDECAR_STANDIN_MODE");
    if (mode == "fail") {
        std::fputs("sidecar: no credentials\n", stderr);
        return 3;
    }
    if (mode == "long") {
        line("{\"type\":\"recognizing\",\"text\":\"" + std::string((1u << 20) + 16, 'x') + "\"}");
        for (;;) ::pause();
    }
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    line("{\"type\":\"recognized\",\"language\":\"env\",\"text\":\"key=" + env("AZURE_SPEECH_KEY") + " region=" +
         env("AZURE_SPEECH_REGION") + " endpoint=" + env("AZURE_SPEECH_ENDPOINT") + " langs=" +
         env("AZURE_SPEECH_LANGUAGES") + " cwd=" + cwd + "\"}");
    line("not json");
    line("{\"type\":\"recognizing\",\"text\":\"  \"}");
    line("{\"type\":\"unknown\",\"text\":\"x\"}");
    int frames = 0;
    for (;;) {
        unsigned char len[4];
        if (!readFull(reinterpret_cast<char*>(len), 4)) return 0;
        std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
        std::string audio(n, '\0');
        if (!readFull(audio.data(), n)) return 0;
        ++frames;
        line("{\"type\":\"recognizing\",\"language\":\"zh-CN\",\"text\":\"frame " + std::to_string(frames) + " bytes " +
             std::to_string(n) + "\"}");
        if (frames % 2 == 0) line("{\"type\":\"recognized\",\"language\":\"zh-CN\",\"text\":\"pair " + std::to_string(frames / 2) + "\"}");
    }
}
