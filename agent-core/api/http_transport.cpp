#include "api/http_transport.h"

#include <algorithm>

namespace bfp::http {
namespace {

const char* phrase(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Builder:
            return "builder error";
        case ErrorKind::Send:
            return "error sending request";
        case ErrorKind::Redirect:
            return "error following redirect";
        case ErrorKind::Body:
            return "request or response body error";
        case ErrorKind::Decode:
            return "error decoding response body";
        case ErrorKind::Cancelled:
            return "request cancelled";
    }
    return "error sending request";
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::string Error::describe() const {
    std::string text = phrase(kind);
    if (url)
        text += " for url (" + *url + ")";
    return text;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (same_name(h.name, name))
            return h.value;
    }
    return std::nullopt;
}

}  // namespace bfp::http
