/*
 * Reads 8-bit binary PGM images into GreyImage values and finds the box around their dark pixels.
 * read_pgm parses one image from a file. read_pgm_pages calls the same parser again and again on
 * one stream, so each image must start right where the previous one's pixel bytes end.
 */
#include "support/grey_image.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <string>

namespace bfp::test {

Box dark_box(const GreyImage& image) {
    // Starts inverted (x0 = width, x1 = -1) so the first dark pixel sets all four edges. With no
    // pixel below 128 the box stays empty, because x1 < x0.
    Box box{image.width, image.height, -1, -1};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) < 128) {
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
            }
        }
    }
    return box;
}

namespace {

std::optional<GreyImage> read_one_pgm(std::istream& in) {
    auto token = [&] {
        std::string t;
        // A token starting with '#' is a comment: the rest of its line is discarded and the next
        // token is read instead.
        while (in >> t && t[0] == '#')
            std::getline(in, t);
        return t;
    };
    GreyImage image;
    const std::string magic = token();
    image.width = std::atoi(token().c_str());
    image.height = std::atoi(token().c_str());
    const int max = std::atoi(token().c_str());
    in.get();
    if (magic != "P5" || max != 255 || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    image.grey.resize(static_cast<std::size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.grey.data()),
            static_cast<std::streamsize>(image.grey.size()));
    if (!in)
        return std::nullopt;
    return image;
}

}  // namespace

std::optional<GreyImage> read_pgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return read_one_pgm(in);
}

std::optional<std::vector<GreyImage>> read_pgm_pages(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<GreyImage> pages;
    while (in.peek() != std::ifstream::traits_type::eof()) {
        auto page = read_one_pgm(in);
        if (!page)
            return std::nullopt;
        pages.push_back(std::move(*page));
    }
    return pages;
}

}  // namespace bfp::test
