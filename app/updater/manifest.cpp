/*
 * Reads the release manifest text into a Manifest for one platform. Parsing is strict, and the top
 * level goes through RecordReader with its four known fields. Only the named platform's entry is
 * looked into. A manifest without that entry is still valid and comes back with release empty.
 */
#include "updater/manifest.h"

#include <nlohmann/json.hpp>

#include "json/record_reader.h"
#include "json/strict_json.h"

namespace bfp::updater {

Result<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform) {
    auto value = json::parse_strict(text);
    // The parser's own wording (byte offsets, token names) means nothing to a user.
    if (!value)
        return make_err(std::string("the manifest is not JSON"));
    if (!value->is_object())
        return make_err(std::string("the manifest is not a JSON object"));
    // RecordReader is given the field names it expects, and its errors are passed on unchanged.
    auto reader = json::RecordReader::open(*value, "update manifest",
                                           {"version", "notes", "pub_date", "platforms"});
    if (!reader)
        return make_err(std::move(reader).error());

    Manifest m;
    auto version = reader->text("version");
    if (!version)
        return make_err(std::move(version).error());
    m.version = std::move(version).value();
    auto notes = reader->optional_text("notes");
    if (!notes)
        return make_err(std::move(notes).error());
    m.notes = std::move(notes).value();
    auto pub_date = reader->optional_text("pub_date");
    if (!pub_date)
        return make_err(std::move(pub_date).error());
    m.pub_date = std::move(pub_date).value();

    const json::Value* platforms = reader->find("platforms");
    if (!platforms)
        return make_err(std::string("missing field `platforms`"));
    if (!platforms->is_object())
        return make_err(std::string("`platforms` is not an object"));
    // A missing entry for this platform is not an error: m is returned with release empty.
    const auto entry = platforms->find(platform);
    if (entry == platforms->end())
        return m;
    const std::string name(platform);
    // Only this platform's entry is read strictly, a repeat of its key included.
    for (const std::string& repeated : json::repeated_keys(*platforms))
        if (repeated == name)
            return make_err("duplicate field `" + name + "`");
    if (!entry->is_object())
        return make_err("platform `" + name + "` is not an object");
    auto release = json::RecordReader::open(*entry, "platform release", {"url", "signature"});
    if (!release)
        return make_err(std::move(release).error());
    auto url = release->text("url");
    // Field errors get the platform name in front, e.g. "platform `windows-x86_64`: " followed by
    // the reader's text.
    if (!url)
        return make_err("platform `" + name + "`: " + url.error());
    auto signature = release->text("signature");
    if (!signature)
        return make_err("platform `" + name + "`: " + signature.error());
    m.release = PlatformRelease{std::move(url).value(), std::move(signature).value()};
    return m;
}

}  // namespace bfp::updater
