#pragma once
// Resources (name + bytes) and decoded images. Images are 8-bit straight-alpha RGBA.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace orvanta::kit {

class Resource {
public:
    Resource(std::string name, std::string content) : m_name(std::move(name)), m_content(std::move(content)) {}
    const std::string& Name() const { return m_name; }
    const std::string& Content() const { return m_content; }

private:
    std::string m_name;
    std::string m_content;
};
using ResourcePtr = std::shared_ptr<const Resource>;

struct ImageData {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4, straight alpha, rows top to bottom
};
using ImagePtr = std::shared_ptr<const ImageData>;

enum class ResourceKind { Svg, Png, Jpeg, Gif, Bmp, WebP, Ico, Tiff, Font, Unknown };
ResourceKind resourceKind(const Resource& res);

// Reads a file as a resource named after the file. Images and fonts must decode (or parse):
// one that does not is an error of kind not_found, so callers fall back to a theme icon.
core::Result<ResourcePtr> LoadResourceFromPath(const std::filesystem::path& path);

// Decodes an image resource. SVGs are rasterised to fit (width, height) keeping their aspect
// (0 = their own size); ICO picks the largest entry. Unknown or broken data is an error.
core::Result<ImagePtr> DecodeImage(const Resource& res, int width = 0, int height = 0);

// Scales an image to exactly (width, height).
ImagePtr ScaleImage(const ImageData& img, int width, int height);

}  // namespace orvanta::kit
