# Writes a C++ source that holds files as byte arrays, for serving them from the program
# itself. Run in script mode:
#   cmake -DOUT=file.cpp -DFOLDER=dir -DPREFIX=/cdu/ -DINDEX=index.html -P embed_files.cmake
# Every file of FOLDER whose extension has a content type below is embedded, served at
# PREFIX + its name; INDEX is also served at PREFIX without its trailing slash. Each file
# gets an ETag made from its content, so a changed file is never taken for a cached one.
cmake_minimum_required(VERSION 3.20)

# A "|" stands for "; " (a semicolon would split the list).
set(types
  ".html" "text/html|charset=utf-8"
  ".css" "text/css|charset=utf-8"
  ".js" "text/javascript|charset=utf-8"
  ".mjs" "text/javascript|charset=utf-8"
  ".webmanifest" "application/manifest+json"
  ".png" "image/png"
  ".svg" "image/svg+xml")

file(GLOB files LIST_DIRECTORIES false "${FOLDER}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(n 0)
foreach(path IN LISTS files)
  get_filename_component(name "${path}" NAME)
  get_filename_component(ext "${path}" LAST_EXT)
  list(FIND types "${ext}" at)
  if(at EQUAL -1)
    continue()
  endif()
  math(EXPR at "${at} + 1")
  list(GET types ${at} type)
  string(REPLACE "|" "; " type "${type}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of reasonable length for compilers and editors.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
  file(SHA256 "${path}" sha)
  string(SUBSTRING "${sha}" 0 20 tag)
  string(APPEND arrays "const unsigned char kFile${n}[] = {\n${bytes}0};\n")
  set(route "${PREFIX}${name}")
  string(APPEND entries "    {\"${route}\", \"${type}\", \"\\\"${tag}\\\"\", {reinterpret_cast<const char*>(kFile${n}), ${size}}},\n")
  if(name STREQUAL INDEX)
    string(REGEX REPLACE "/$" "" bare "${PREFIX}")
    string(APPEND entries "    {\"${bare}\", \"${type}\", \"\\\"${tag}\\\"\", {reinterpret_cast<const char*>(kFile${n}), ${size}}},\n")
  endif()
  math(EXPR n "${n} + 1")
endforeach()

set(text "// Generated at build time from ${FOLDER}; do not edit.\n")
string(APPEND text "#include \"page/embedded_files.h\"\n\nnamespace {\n${arrays}\n")
string(APPEND text "const EmbeddedFile kFiles[] = {\n${entries}    {{}, {}, {}, {}},\n};\n} // namespace\n\n")
string(APPEND text "const EmbeddedFile* FindEmbeddedFile(std::string_view path) {\n")
string(APPEND text "    for (const EmbeddedFile& f : kFiles)\n        if (!f.path.empty() && f.path == path)\n            return &f;\n    return nullptr;\n}\n")
# Only a changed text is written, so an unchanged page does not rebuild the program.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
