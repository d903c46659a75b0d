/*
 * Turns a picture file into pixels and fits those pixels to a window size. loadBackgroundImage
 * checks the file's size, reads and decodes it, giving null on failure; composeBackgroundImage
 * accepts that null and answers with a transparent picture. Tiling copies rows straight from the
 * source, while any other mode goes through a two-pass resampler: filterTaps works out the weights
 * per axis, then scaleCatmullRom applies them across and down. No state is kept between calls.
 */
#include "display/background/background_image.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "kit/resource.hpp"

namespace orvanta::display {

namespace {

// Every byte is 0, alpha included. The cast on w comes before the multiplication so that w * h * 4
// is computed in size_t and cannot overflow int.
kit::ImagePtr transparentImage(int w, int h) {
    auto img = std::make_shared<kit::ImageData>();
    img->width = w;
    img->height = h;
    img->rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    return img;
}

// Weight of a source pixel at distance x: 1 at 0, 0 at 1 and from 2 on, and slightly negative
// between 1 and 2, which keeps edges crisp but can push results outside 0..255.
double catmullRom(double x) {
    x = std::fabs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

// Weights of one output coordinate over the source, widened when shrinking so every source
// pixel contributes.
struct Taps {
    // Source index that w[0] applies to; w[k] belongs to first + k.
    int first = 0;
    std::vector<double> w;
};
// Pixel centres lie at +0.5 on both sides. Shrinking 4 to 2 gives scale 2 and support 4; output 0
// has its centre at 1.0, its range -3..5 is cut to 0..3, and distances are halved before weighing.
// Enlarging keeps the support at 2. Both sizes must be positive.
std::vector<Taps> filterTaps(int src, int dst) {
    std::vector<Taps> out(dst);
    const double scale = static_cast<double>(src) / dst;
    const double support = 2 * std::max(1.0, scale);
    const double stretch = std::max(1.0, scale);
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(centre - support));
        int hi = static_cast<int>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, src - 1);
        Taps& t = out[i];
        t.first = lo;
        double sum = 0;
        for (int s = lo; s <= hi; ++s) {
            double v = catmullRom((s + 0.5 - centre) / stretch);
            t.w.push_back(v);
            sum += v;
        }
        // Cutting the range at the picture's border drops weights, so the rest are scaled to add
        // up to 1; otherwise the borders would change brightness.
        if (sum != 0)
            for (auto& v : t.w) v /= sum;
    }
    return out;
}

// Scales on premultiplied values so transparent pixels do not bleed their colour.
kit::ImagePtr scaleCatmullRom(const kit::ImageData& src, int width, int height) {
    const int sw = src.width, sh = src.height;
    std::vector<double> pre(static_cast<std::size_t>(sw) * sh * 4);
    for (std::size_t p = 0; p < static_cast<std::size_t>(sw) * sh; ++p) {
        const double a = src.rgba[p * 4 + 3] / 255.0;
        for (int c = 0; c < 3; ++c) pre[p * 4 + c] = src.rgba[p * 4 + c] * a;
        pre[p * 4 + 3] = src.rgba[p * 4 + 3];
    }
    auto xt = filterTaps(sw, width);
    auto yt = filterTaps(sh, height);
    // Result of the horizontal pass: the new width at the source height, kept as unrounded doubles
    // so that rounding happens once, at the end.
    std::vector<double> rows(static_cast<std::size_t>(width) * sh * 4);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < width; ++x) {
            std::array<double, 4> acc{};
            const auto& t = xt[x];
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const double* px = &pre[(static_cast<std::size_t>(y) * sw + t.first + k) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += px[c] * t.w[k];
            }
            for (int c = 0; c < 4; ++c) rows[(static_cast<std::size_t>(y) * width + x) * 4 + c] = acc[c];
        }
    auto out = transparentImage(width, height);
    // The cast is valid because transparentImage created the object non-const, and nobody else
    // holds it yet.
    auto& dst = const_cast<std::vector<std::uint8_t>&>(out->rgba);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::array<double, 4> acc{};
            const auto& t = yt[y];
            for (std::size_t k = 0; k < t.w.size(); ++k) {
                const double* px = &rows[((t.first + k) * static_cast<std::size_t>(width) + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += px[c] * t.w[k];
            }
            // Negative weights can overshoot, so alpha is clamped before it divides the colour
            // back out of its premultiplied form. An alpha of 0 gives black instead of a division
            // by zero.
            const double a = std::clamp(acc[3], 0.0, 255.0);
            auto* o = &dst[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double v = a > 0 ? acc[c] / (a / 255.0) : 0;
                o[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            }
            o[3] = static_cast<std::uint8_t>(std::lround(a));
        }
    return out;
}

}  // namespace

kit::ImagePtr composeBackgroundImage(const kit::ImagePtr& picture, std::string_view mode, int width, int height) {
    if (width <= 0 || height <= 0) return transparentImage(1, 1);
    // A buffer shorter than its stated size counts as no picture, since both paths below index it
    // by width and height.
    if (!picture || picture->width <= 0 || picture->height <= 0 ||
        picture->rgba.size() < static_cast<std::size_t>(picture->width) * picture->height * 4) {
        return transparentImage(width, height);
    }
    if (mode == kBackgroundModeTile) {
        auto out = transparentImage(width, height);
        auto& dst = const_cast<std::vector<std::uint8_t>&>(out->rgba);
        const int w = picture->width, h = picture->height;
        // Copies onto a fully transparent target: source-over is the source itself.
        for (int y = 0; y < height; ++y) {
            const int sy = y % h;
            // The last copy is cut at the right edge: a picture 300 wide in a width of 700 is
            // copied at 0, 300 and 600 with n = 300, 300 and 100.
            for (int x0 = 0; x0 < width; x0 += w) {
                const int n = std::min(w, width - x0);
                std::copy_n(&picture->rgba[static_cast<std::size_t>(sy) * w * 4], static_cast<std::size_t>(n) * 4,
                            &dst[(static_cast<std::size_t>(y) * width + x0) * 4]);
            }
        }
        return out;
    }
    return scaleCatmullRom(*picture, width, height);
}

kit::ImagePtr loadBackgroundImage(std::string_view path) {
    auto p = core::trim(path);
    if (p.empty()) return nullptr;
    // Refused before a byte is read: a huge file would hold the start and the memory for nothing.
    if (auto st = core::checkFileSize(std::filesystem::path(std::string(p)), core::kPictureFileLimit); !st) {
        core::logf("background image not loaded: {}", st.error().text());
        return nullptr;
    }
    // Two things are tested: the load's result and the pointer inside it. From here on a failure
    // returns null without a log line.
    auto res = kit::LoadResourceFromPath(std::filesystem::path(std::string(p)));
    if (!res || !*res) return nullptr;
    auto img = kit::DecodeImage(**res);
    if (!img) return nullptr;
    return *img;
}

}  // namespace orvanta::display
