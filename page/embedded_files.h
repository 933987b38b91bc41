// Files built into the program and served as they are: the CDU page, its style, scripts,
// manifest and icons (page/cdu/). The table is generated at build time.
#pragma once

#include <string_view>

struct EmbeddedFile {
    std::string_view path;        // where it is served, e.g. "/cdu/cdu.css"
    std::string_view contentType; // the Content-Type it is served with
    std::string_view etag;        // its ETag, quoted, made from its content
    std::string_view bytes;       // the file
};

// The file served at path (exact match, no query), or nullptr.
const EmbeddedFile* FindEmbeddedFile(std::string_view path);
