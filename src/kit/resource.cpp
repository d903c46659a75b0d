/*
 * Turns the bytes of a resource into a straight-alpha RGBA image. The leading signature of the
 * bytes decides the kind, the kind decides the decoder, and each decoder copies a library's pixels
 * or unpacks them by hand into a new image. Loading from a path runs the same route once as a
 * trial and hands back the resource, not the picture. Decoders report failure as a not_found
 * error. Two pieces of state outlive a call: libtiff's message handlers, silenced once, and the
 * lock that lets one SVG render at a time.
 */
#include "kit/resource.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stb_image.h>
#include <stb_image_resize.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace orvanta::kit {
namespace {
// The size test comes first so that memcmp stays inside a short string. Comparing by length also
// lets a prefix hold zero bytes.
bool startsWith(const std::string& s, std::string_view prefix) {
    return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// Built byte by byte, so neither alignment nor the host's byte order matters. The top byte is cast
// before its shift because 0x80 << 24 does not fit an int.
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

core::Result<ImagePtr> decodeStb(const unsigned char* data, size_t size) {
    int w = 0, h = 0, n = 0;
    // The last argument asks for four channels whatever the file holds, so the buffer is w * h * 4
    // bytes even when n reports 1 or 3.
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
    if (!px) return core::fail(std::string("image decode failed: ") + (stbi_failure_reason() ? stbi_failure_reason() : "unknown"), core::errc::not_found);
    auto img = std::make_shared<ImageData>();
    img->width = w;
    img->height = h;
    img->rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    stbi_image_free(px);
    return img;
}

core::Result<ImagePtr> decodeWebp(const std::string& bytes) {
    int w = 0, h = 0;
    auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The buffer belongs to libwebp, so it is copied into the image and given back with WebPFree.
    uint8_t* px = WebPDecodeRGBA(data, bytes.size(), &w, &h);
    if (!px) return core::fail("webp decode failed", core::errc::not_found);
    auto img = std::make_shared<ImageData>();
    img->width = w;
    img->height = h;
    img->rgba.assign(px, px + static_cast<size_t>(w) * h * 4);
    WebPFree(px);
    return img;
}

// A TIFF read from memory: libtiff's client procedures over the bytes.
struct TiffSource {
    // Borrowed, not owned: the string must outlive the TIFF handle that reads through it.
    const std::string* bytes = nullptr;
    toff_t pos = 0;
};

tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* s = static_cast<TiffSource*>(h);
    if (size <= 0 || s->pos >= s->bytes->size()) return 0;
    // Cuts the read at the end of the data: with 10 bytes, pos 8 and a request for 4, it copies 2
    // and returns 2.
    auto n = static_cast<tsize_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->bytes->size() - s->pos));
    std::memcpy(buf, s->bytes->data() + s->pos, static_cast<size_t>(n));
    s->pos += static_cast<toff_t>(n);
    return n;
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<TiffSource*>(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->bytes->size() : 0;
    // Unsigned addition wraps, so a negative offset in 64-bit form still moves back: 10 plus (2^64
    // - 4) is 6. A target before the start wraps to a huge number and fails the next test.
    std::uint64_t to = base + off;
    // The exact end is a valid position, where the next read returns 0. A refused seek leaves pos
    // unchanged.
    if (to > s->bytes->size()) return static_cast<toff_t>(-1);
    s->pos = static_cast<toff_t>(to);
    return s->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->bytes->size(); }
// Returning 0 declines a mapping, so the data arrives through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// Larger pictures than this are refused rather than allocated.
constexpr std::uint64_t kTiffPixelLimit = std::uint64_t{1} << 26;

core::Result<ImagePtr> decodeTiff(const std::string& bytes) {
    static std::once_flag quiet;
    // libtiff would print every warning of a damaged file to stderr; a failure is reported instead.
    std::call_once(quiet, [] {
        // These handlers are global to the process, so every other use of libtiff in it falls
        // silent too.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    // Declared before the guard below, so it is still alive when TIFFClose runs on the way out.
    TiffSource src{&bytes, 0};
    TIFF* tif = TIFFClientOpen("picture", "rm", &src, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                               tiffUnmap);
    if (!tif) return core::fail("tiff decode failed: not a readable TIFF", core::errc::not_found);
    std::unique_ptr<TIFF, void (*)(TIFF*)> guard(tif, TIFFClose);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // A missing size tag leaves its variable at 0 and is refused here. The product is taken in 64
    // bits so it cannot wrap; 8192 x 8192 is exactly the limit and passes.
    if (w == 0 || h == 0 || static_cast<std::uint64_t>(w) * h > kTiffPixelLimit)
        return core::fail("tiff decode failed: unusable size", core::errc::not_found);
    std::vector<std::uint32_t> raster(static_cast<size_t>(w) * h);
    // The orientation puts the top row first, as ImageData needs; libtiff's plain call starts at
    // the bottom. The final 0 tells libtiff to carry on after a read error where it can.
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
        return core::fail("tiff decode failed: unreadable image data", core::errc::not_found);
    auto img = std::make_shared<ImageData>();
    img->width = static_cast<int>(w);
    img->height = static_cast<int>(h);
    img->rgba.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        std::uint32_t px = raster[i];
        unsigned a = TIFFGetA(px);
        // libtiff hands colour premultiplied by alpha; the image is straight alpha.
        auto straight = [a](unsigned c) { return a == 0 || a == 255 ? c : std::min(255u, c * 255 / a); };
        // With alpha 128, a stored 64 becomes 64 * 255 / 128 = 127. Alpha 0 skips the division,
        // and the cap at 255 covers a colour larger than its alpha.
        img->rgba[i * 4 + 0] = static_cast<std::uint8_t>(straight(TIFFGetR(px)));
        img->rgba[i * 4 + 1] = static_cast<std::uint8_t>(straight(TIFFGetG(px)));
        img->rgba[i * 4 + 2] = static_cast<std::uint8_t>(straight(TIFFGetB(px)));
        img->rgba[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    return img;
}

core::Result<ImagePtr> decodeSvg(const std::string& bytes, int width, int height) {
    // SVG text goes through pango and fontconfig; one rasterisation at a time keeps them simple.
    static std::mutex mu;
    std::lock_guard lock(mu);
    GError* err = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &err);
    if (!handle) {
        std::string msg = err ? err->message : "unknown";
        if (err) g_error_free(err);
        return core::fail("svg decode failed: " + msg, core::errc::not_found);
    }
    std::unique_ptr<RsvgHandle, void (*)(gpointer)> guard(handle, g_object_unref);
    gdouble iw = 0, ih = 0;
    // Without a usable size in pixels, such as a document sized in percentages, the logical bounds
    // of the whole drawing (null element id) serve instead, and 128 x 128 is the last resort.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih) || iw <= 0 || ih <= 0) {
        RsvgRectangle ink{}, logical{};
        if (rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr) && logical.width > 0) {
            iw = logical.width;
            ih = logical.height;
        } else {
            iw = ih = 128;
        }
    }
    // With both sides given, the smaller ratio wins so the picture fits: 200 x 100 into 64 x 64
    // scales by 0.32 to 64 x 32. With one side given, that side alone decides.
    double scale = 1;
    if (width > 0 && height > 0) scale = std::min(width / iw, height / ih);
    else if (width > 0) scale = width / iw;
    else if (height > 0) scale = height / ih;
    // A very flat or narrow drawing could round to 0 pixels, so each side is held to at least 1.
    int w = std::max(1, static_cast<int>(std::lround(iw * scale))), h = std::max(1, static_cast<int>(std::lround(ih * scale)));
    // Checked before the surface is created; 8192 x 8192 at four bytes a pixel is already 256 MiB.
    if (w > 8192 || h > 8192) return core::fail("svg decode failed: too large", core::errc::not_found);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> sguard(surface, cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
    gboolean ok = rsvg_handle_render_document(handle, cr, &viewport, &err);
    // Destroyed before the result is tested, so both outcomes release it; the surface keeps its
    // own reference in sguard.
    cairo_destroy(cr);
    if (!ok) {
        std::string msg = err ? err->message : "render failed";
        if (err) g_error_free(err);
        return core::fail("svg decode failed: " + msg, core::errc::not_found);
    }
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);
    auto img = std::make_shared<ImageData>();
    img->width = w;
    img->height = h;
    img->rgba.resize(static_cast<size_t>(w) * h * 4);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; y++) {
        // Rows are found by the stride cairo reports, since a row may take more than w * 4 bytes.
        // Reading whole 32-bit words keeps the shifts below right on either byte order.
        const auto* row = reinterpret_cast<const std::uint32_t*>(src + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; x++) {
            std::uint32_t p = row[x];  // premultiplied ARGB in native order
            unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            unsigned char* d = &img->rgba[(static_cast<size_t>(y) * w + x) * 4];
            // Avoids dividing by zero below.
            if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            // Undoes the premultiplication: alpha 51 with red 20 gives 20 * 255 / 51 = 100.
            d[0] = static_cast<unsigned char>(std::min(255u, r * 255 / a));
            d[1] = static_cast<unsigned char>(std::min(255u, g * 255 / a));
            d[2] = static_cast<unsigned char>(std::min(255u, b * 255 / a));
            d[3] = static_cast<unsigned char>(a);
        }
    }
    return img;
}

// An ICO entry that is a bitmap (DIB without file header): 32-bit BGRA or 24-bit with mask.
core::Result<ImagePtr> decodeDib(const unsigned char* p, size_t size) {
    // The size test guards the le32 read after it, and 40 bytes cover every header field used
    // below. Longer headers are accepted, and the pixels are taken to start after the length they
    // state.
    if (size < 40 || le32(p) < 40) return core::fail("ico decode failed: bad bitmap", core::errc::not_found);
    std::uint32_t hdr = le32(p);
    int w = static_cast<int>(le32(p + 4));
    // The stored height counts the colour rows and the mask rows together, so a 32-pixel icon says
    // 64.
    int h = static_cast<int>(le32(p + 8)) / 2;
    int bpp = le16(p + 14);
    std::uint32_t compression = le32(p + 16);
    // A negative height, which marks a top-down bitmap, is refused here as well. The side limits
    // also keep the size sums below small.
    if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || compression != 0 || (bpp != 32 && bpp != 24))
        return core::fail("ico decode failed: unsupported bitmap", core::errc::not_found);
    // Rows are padded to whole 4-byte units: 17 pixels of 24 bits need 51 bytes and take 52, and
    // their mask row takes 4.
    size_t rowBytes = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    size_t maskRow = ((static_cast<size_t>(w) + 31) / 32) * 4;
    // The mask counts only for 24-bit entries, the only ones that read it; a 32-bit entry carries
    // its own alpha and may lack one.
    size_t need = hdr + rowBytes * h + (bpp == 24 ? maskRow * h : 0);
    if (need > size) return core::fail("ico decode failed: truncated bitmap", core::errc::not_found);
    const unsigned char* px = p + hdr;
    const unsigned char* mask = px + rowBytes * h;
    auto img = std::make_shared<ImageData>();
    img->width = w;
    img->height = h;
    img->rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++) {
        // Rows are stored bottom first: with h 32, output row 0 comes from stored row 31.
        const unsigned char* row = px + rowBytes * (h - 1 - y);
        for (int x = 0; x < w; x++) {
            unsigned char* d = &img->rgba[(static_cast<size_t>(y) * w + x) * 4];
            const unsigned char* s = row + x * (bpp / 8);
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bpp == 32) {
                d[3] = s[3];
            } else {
                const unsigned char* mrow = mask + maskRow * (h - 1 - y);
                // The leftmost pixel is the highest bit: x 10 reads byte 1 shifted right by 5. A
                // set bit means transparent.
                bool transparent = (mrow[x / 8] >> (7 - x % 8)) & 1;
                d[3] = transparent ? 0 : 255;
            }
        }
    }
    return img;
}

core::Result<ImagePtr> decodeIco(const std::string& bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The type must be 1, an icon; cursor files, which use 2, are refused.
    if (bytes.size() < 6 || le16(p) != 0 || le16(p + 2) != 1) return core::fail("ico decode failed: bad header", core::errc::not_found);
    int count = le16(p + 4);
    if (count <= 0 || bytes.size() < 6 + static_cast<size_t>(count) * 16) return core::fail("ico decode failed: bad directory", core::errc::not_found);
    int best = -1, bestSize = -1;
    for (int i = 0; i < count; i++) {
        const unsigned char* e = p + 6 + i * 16;
        // The width is one byte, so 0 stands for 256.
        int w = e[0] ? e[0] : 256;
        std::uint32_t len = le32(e + 8), off = le32(e + 12);
        // The offset is tested first so that the subtraction cannot go below zero; adding the two
        // 32-bit values instead could wrap. A bad entry is skipped and the others still count.
        if (off > bytes.size() || len > bytes.size() - off) continue;
        // Only width is compared, and the first of equally wide entries stays chosen.
        if (w > bestSize) {
            bestSize = w;
            best = i;
        }
    }
    if (best < 0) return core::fail("ico decode failed: no usable entry", core::errc::not_found);
    const unsigned char* e = p + 6 + best * 16;
    std::uint32_t len = le32(e + 8), off = le32(e + 12);
    const unsigned char* data = p + off;
    // An entry may hold a whole PNG file instead of a bitmap. If the chosen entry fails to decode,
    // no smaller one is tried.
    if (len >= 8 && std::memcmp(data, "\x89PNG", 4) == 0) return decodeStb(data, len);
    return decodeDib(data, len);
}
}  // namespace

ResourceKind resourceKind(const Resource& res) {
    const std::string& c = res.Content();
    std::string lower = core::toLower(res.Name());
    // Signatures go before the name, so a PNG called "a.svg" is still a PNG.
    if (startsWith(c, "\x89PNG")) return ResourceKind::Png;
    if (startsWith(c, "\xFF\xD8\xFF")) return ResourceKind::Jpeg;
    if (startsWith(c, "GIF8")) return ResourceKind::Gif;
    if (startsWith(c, "BM")) return ResourceKind::Bmp;
    // RIFF also wraps other formats, so the tag at byte 8 has to agree.
    if (c.size() >= 12 && startsWith(c, "RIFF") && std::memcmp(c.data() + 8, "WEBP", 4) == 0) return ResourceKind::WebP;
    // The explicit length matters: built from a plain literal, the view would end at the first
    // zero byte, be empty and match everything.
    if (c.size() >= 6 && startsWith(c, std::string_view("\0\0\1\0", 4))) return ResourceKind::Ico;
    // II and MM give the byte order; the forms with a plus sign are BigTIFF.
    if (startsWith(c, std::string_view("II*\0", 4)) || startsWith(c, std::string_view("MM\0*", 4)) ||
        startsWith(c, std::string_view("II+\0", 4)) || startsWith(c, std::string_view("MM\0+", 4)))
        return ResourceKind::Tiff;
    if (startsWith(c, std::string_view("\0\1\0\0", 4)) || startsWith(c, "OTTO") || startsWith(c, "ttcf") || startsWith(c, "true"))
        return ResourceKind::Font;
    // Comes last because it is the loosest test: "<svg" may stand anywhere in the content, which
    // would also claim binary data that happens to contain it.
    if (lower.ends_with(".svg") || c.find("<svg") != std::string::npos) return ResourceKind::Svg;
    return ResourceKind::Unknown;
}

core::Result<ImagePtr> DecodeImage(const Resource& res, int width, int height) {
    const std::string& c = res.Content();
    auto* data = reinterpret_cast<const unsigned char*>(c.data());
    // Only SVG uses the requested size; the other formats come out at their own. Fonts land in the
    // default case with unknown data.
    switch (resourceKind(res)) {
        case ResourceKind::Png:
        case ResourceKind::Jpeg:
        case ResourceKind::Gif:
        case ResourceKind::Bmp: return decodeStb(data, c.size());
        case ResourceKind::WebP: return decodeWebp(c);
        case ResourceKind::Tiff: return decodeTiff(c);
        case ResourceKind::Ico: return decodeIco(c);
        case ResourceKind::Svg: return decodeSvg(c, width, height);
        default: return core::fail("unknown image format: " + core::quote(res.Name()), core::errc::not_found);
    }
}

ImagePtr ScaleImage(const ImageData& img, int width, int height) {
    auto out = std::make_shared<ImageData>();
    out->width = std::max(1, width);
    out->height = std::max(1, height);
    out->rgba.resize(static_cast<size_t>(out->width) * out->height * 4);
    // An empty source yields a fully transparent image of the requested size, since resize filled
    // it with zeros.
    if (img.width <= 0 || img.height <= 0) return out;
    // Strides of 0 mean tightly packed rows. Naming channel 3 as alpha, with no premultiplied
    // flag, weights colours by alpha, so hidden colours of transparent pixels do not bleed into
    // edges.
    stbir_resize_uint8_generic(img.rgba.data(), img.width, img.height, 0, out->rgba.data(), out->width, out->height, 0, 4, 3,
                               0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

core::Result<ResourcePtr> LoadResourceFromPath(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code form does not throw; a path that does not exist passes on to readFile, whose
    // error is returned as it is.
    if (std::filesystem::is_directory(path, ec)) return core::fail("not a file: " + path.string(), core::errc::not_found);
    auto bytes = core::readFile(path, core::kAssetReadLimit);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return core::fail("empty resource: " + path.string(), core::errc::not_found);
    auto res = std::make_shared<Resource>(path.filename().string(), std::move(*bytes));
    ResourceKind kind = resourceKind(*res);
    // Fonts return on their signature alone; the trial decode below is for images.
    if (kind == ResourceKind::Font) return ResourcePtr(res);
    if (kind == ResourceKind::Unknown) return core::fail("unknown resource kind: " + path.string(), core::errc::not_found);
    // The picture is thrown away, as only success matters. The 64 x 64 box keeps an SVG's trial
    // rendering small.
    auto img = DecodeImage(*res, 64, 64);
    if (!img) return std::unexpected(img.error());
    return ResourcePtr(res);
}

}  // namespace orvanta::kit
